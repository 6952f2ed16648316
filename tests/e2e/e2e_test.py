"""End-to-end tests: the real corvala binary in a real window under Xvfb, driven over WebDriver.

    python3 e2e_test.py --binary path/to/corvala [unittest arguments]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin import JsonHandler, StandIn  # noqa: E402
from webdriver import UserDirs, WindowCase, Xvfb, program_env, wait_until  # noqa: E402

BINARY = None


class FakeOllama(StandIn):
    """A loopback stand-in for the Ollama server: answers /api/pull with scripted NDJSON lines."""

    def __init__(self, pull_lines):
        lines = pull_lines

        class Handler(JsonHandler):
            def do_POST(self):
                self.body()
                if self.path != "/api/pull":
                    self.whole(404, {"error": "not found"})
                    return
                self.start_stream()
                for line in lines:
                    self.stream_line(line)
                self.end_stream()

        super().__init__(Handler)


PULL_LINES = [{"status": "pulling manifest"}] + [
    {"status": "pulling abc", "digest": "sha256:abc", "total": 1000, "completed": i * 5} for i in range(1, 201)
] + [{"status": "success"}]


class Window(WindowCase):
    """One running program for all window tests."""

    @classmethod
    def start_server(cls):
        cls.ollama = FakeOllama(PULL_LINES)
        return cls.ollama

    def setUp(self):
        # Every test starts on the entry page.
        d = self.driver
        if d.url() != "corvala://localhost/":
            d.cmd("POST", "/url", {"url": "corvala://localhost/"})
        wait_until(lambda: d.execute("return document.readyState") == "complete", 20, "the page")

    def invoke_ok(self, cmd, args=None):
        r = self.driver.invoke(cmd, args)
        self.assertIn("ok", r, r)
        return r["ok"]

    def test_window_serves_the_interface(self):
        d = self.driver
        self.assertEqual(d.url(), "corvala://localhost/")
        self.assertEqual(self.invoke_ok("plugin:window|title"), "Corvala")
        page = d.execute_async(
            "const done = arguments[0];"
            "(async () => {"
            "  const root = await fetch('/');"
            "  const deep = await fetch('/models/');"
            "  const scripts = [...document.querySelectorAll('script[type=module][src]')].map(s => s.src);"
            "  const js = scripts.length ? await fetch(scripts[0]) : null;"
            "  return {csp: root.headers.get('content-security-policy'), type: root.headers.get('content-type'),"
            "          same: (await root.text()) === (await deep.text()), scripts,"
            "          jsType: js && js.headers.get('content-type'), jsCsp: js && js.headers.get('content-security-policy'),"
            "          secure: window.isSecureContext, keys: Object.keys(window.__CORVALA__).sort()};"
            "})().then(done, e => done({error: String(e)}));")
        self.assertNotIn("error", page, page)
        self.assertTrue(page["csp"].startswith("script-src 'wasm-unsafe-eval' 'self' 'sha256-"), page["csp"])
        self.assertTrue(page["type"].startswith("text/html"))
        self.assertTrue(page["same"], "a route path must be answered with the entry page")
        self.assertTrue(page["scripts"], "the entry page loads a module script")
        self.assertTrue(page["jsType"].startswith("text/javascript"))
        self.assertIsNone(page["jsCsp"])
        self.assertTrue(page["secure"])
        self.assertEqual(page["keys"], ["channel", "emit", "invoke", "listen", "os", "unlisten"])

    def test_frame_renders_and_the_rail_navigates_in_place_without_errors(self):
        d = self.driver
        wait_until(lambda: d.execute("return !!document.querySelector('nav[aria-label=Main] a')"), 20, "the rail")
        d.execute("window.__pageErrors = [];"
                  "addEventListener('error', e => __pageErrors.push(String(e.message)));"
                  "addEventListener('unhandledrejection', e => __pageErrors.push(String(e.reason)));"
                  "const log = console.error.bind(console);"
                  "console.error = (...a) => { __pageErrors.push(a.map(String).join(' ')); log(...a); };"
                  "window.__sameDocument = true;")
        for name, path in (("Models", "/models"), ("Settings", "/settings"), ("Sessions", "/")):
            d.click(d.find_css(f"nav[aria-label=Main] a[aria-label='{name}']"))
            wait_until(lambda: d.execute("return location.pathname") == path, 10, f"the {name} route")
            wait_until(lambda: d.execute(
                f"return document.querySelector(\"a[aria-label='{name}']\").getAttribute('aria-current')") == "page",
                10, f"{name} marked active")
        # A reload would drop the page's own globals. (performance.timeOrigin is no such mark: two reads in
        # one document have differed by 2 ms here.)
        self.assertTrue(d.execute("return window.__sameDocument === true"), "navigation must not reload the page")
        self.assertEqual(d.execute("return __pageErrors"), [])

    def test_csp_refuses_inline_scripts_and_eval_but_compiles_webassembly(self):
        r = self.driver.execute_async(
            "const done = arguments[0];"
            "(async () => {"
            "  let violation = null;"
            "  document.addEventListener('securitypolicyviolation', e => { violation = e.violatedDirective; });"
            "  const s = document.createElement('script');"
            "  s.textContent = 'window.__inlineRan = true;';"
            "  document.head.appendChild(s);"
            "  let evalRefused = false;"
            "  try { window.eval('1 + 1'); } catch (e) { evalRefused = true; }"
            "  const wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);"
            "  const mod = await WebAssembly.compile(wasm);"
            "  await new Promise(r => setTimeout(r, 100));"
            "  return {inline: window.__inlineRan === true, violation, evalRefused, wasm: mod instanceof WebAssembly.Module};"
            "})().then(done, e => done({error: String(e)}));")
        self.assertEqual(r, {"inline": False, "violation": "script-src", "evalRefused": True, "wasm": True})

    def test_web_view_writes_nothing_beside_the_database(self):
        d = self.driver
        wait_until(lambda: d.execute("return !!document.querySelector('nav[aria-label=Main] a')"), 20, "the rail")
        d.execute("localStorage.setItem('k', 'v');")
        data = os.path.join(self.dirs.data, "corvala")
        extra = [n for n in os.listdir(data) if not n.startswith("data.sqlite") and n != "images"]
        self.assertEqual(extra, [])
        cache = os.path.join(self.dirs.home, "cache")
        self.assertFalse(os.path.exists(os.path.join(cache, "corvala")), os.listdir(cache) if os.path.isdir(cache) else None)

    def test_unknown_command_rejects(self):
        self.assertEqual(self.driver.invoke("nope"), {"err": "Command nope not found"})

    def test_plugin_command_without_grant_is_refused(self):
        for name in ["plugin:clipboard-manager|read_text", "plugin:window|set_title", "plugin:opener|open_path"]:
            self.assertEqual(self.driver.invoke(name, {}), {"err": f"Command {name} not allowed by ACL"})

    def test_settings_round_trip(self):
        before = self.invoke_ok("get_settings")
        new = json.loads(json.dumps(before))
        new["appearance"]["color-mode"] = "dark"
        new["appearance"]["zoom"] = 1.25
        self.assertEqual(self.invoke_ok("set_settings", {"newSettings": new}), new)
        self.assertEqual(self.invoke_ok("get_settings"), new)
        self.assertEqual(self.invoke_ok("set_settings", {"newSettings": before}), before)

    def test_events_reach_page_listeners(self):
        r = self.driver.execute_async(
            "const done = arguments[0]; const c = window.__CORVALA__; const got = [];"
            "(async () => {"
            "  const id = await c.listen('e2e-ping', e => got.push([e.event, e.payload]));"
            "  await c.emit('e2e-ping', {n: 1});"
            "  await c.emit('e2e-ping');"
            "  await new Promise(r => setTimeout(r, 200));"
            "  await c.unlisten('e2e-ping', id);"
            "  await c.emit('e2e-ping', {n: 3});"
            "  await new Promise(r => setTimeout(r, 200));"
            "  return got;"
            "})().then(done, e => done({error: String(e)}));")
        self.assertEqual(r, [["e2e-ping", {"n": 1}], ["e2e-ping", None]])

    def test_channel_messages_arrive_in_order_before_the_call_resolves(self):
        r = self.driver.execute_async(
            "const done = arguments[0]; const c = window.__CORVALA__; const got = [];"
            "const ch = c.channel(m => got.push(m));"
            "c.invoke('pull_model', {model: 'team/model.big:7b', onPull: ch})"
            " .then(v => done({ok: v, got: got.slice()}), e => done({err: e, got: got.slice()}));",
            timeout=30)
        self.assertEqual(r.get("ok", "missing"), None, r.get("err"))
        got = r["got"]
        self.assertEqual(got[-1]["type"], "success")
        progress = [m for m in got if m["type"] == "inProgress"]
        self.assertEqual([m["message"] for m in progress], [line["status"] for line in PULL_LINES])
        completed = [m["completed"] for m in progress if m["completed"] is not None]
        self.assertEqual(completed, sorted(completed))
        self.assertEqual(len(completed), 200)

    def test_outside_links_do_not_navigate_the_window(self):
        d = self.driver
        d.execute(
            "for (const [id, target] of [['plain', ''], ['blank', '_blank']]) {"
            "  const a = document.createElement('a'); a.id = id; a.textContent = id;"
            "  a.href = 'https://example.invalid/'; if (target) a.target = target;"
            "  a.style = 'display:block;font-size:40px'; document.body.prepend(a);"
            "}")
        for link in ["plain", "blank"]:
            d.click(d.find_css("#" + link))
            time.sleep(0.7)
            self.assertEqual(d.url(), "corvala://localhost/", link)
            self.assertEqual(len(d.cmd("GET", "/window/handles")), 1)
        # A script navigation off the origin is refused too.
        d.execute("location.href = 'https://example.invalid/x';")
        time.sleep(0.7)
        self.assertEqual(d.url(), "corvala://localhost/")

    def test_link_clicks_taken_over_by_the_opener_script(self):
        # Which clicks the page script takes from the web view (it cancels them and opens the URL
        # with the opener); a listener added after it sees the outcome.
        cases = [
            # href, target, modifiers, already handled by the page, taken over
            ("https://example.invalid/", "_blank", {}, False, True),
            ("mailto:a@example.invalid", "_blank", {}, False, True),
            ("tel:+123", "", {"ctrlKey": True}, False, True),
            ("https://example.invalid/", "", {"shiftKey": True}, False, True),
            ("https://example.invalid/", "", {}, False, False),
            ("https://example.invalid/", "_blank", {"altKey": True}, False, False),
            ("https://example.invalid/", "_blank", {"metaKey": True}, False, False),
            ("https://example.invalid/", "_blank", {"button": 1}, False, False),
            ("file:///etc/passwd", "_blank", {}, False, False),
            ("javascript:void(0)", "_blank", {}, False, False),
            ("https://example.invalid/", "_blank", {}, True, None),
        ]
        got = self.driver.execute(
            "const out = [];"
            "for (const [href, target, mods, handled] of arguments[0]) {"
            "  const a = document.createElement('a'); a.href = href; if (target) a.target = target;"
            "  const span = document.createElement('span'); a.appendChild(span); document.body.appendChild(a);"
            "  if (handled) a.addEventListener('click', e => e.preventDefault(), {once: true});"
            "  let seen = null;"
            "  const after = e => { seen = e.defaultPrevented; e.preventDefault(); };"
            "  window.addEventListener('click', after);"
            "  span.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, mods)));"
            "  window.removeEventListener('click', after); a.remove();"
            "  out.push(seen);"
            "}"
            "return out;", [[h, t, m, handled] for h, t, m, handled, _ in cases])
        for (href, target, mods, handled, taken), prevented in zip(cases, got):
            if taken is None:
                self.assertTrue(prevented)  # the page's own handling stands
            else:
                self.assertEqual(prevented, taken, (href, target, mods))
        self.assertEqual(self.driver.url(), "corvala://localhost/")

    def test_opener_scope(self):
        for url in ["file:///etc/passwd", "javascript:alert(1)", "corvala://localhost/"]:
            self.assertEqual(self.driver.invoke("plugin:opener|open_url", {"url": url}),
                             {"err": f"Not allowed to open url {url}"})
        # A long one is quoted only in its beginning.
        err = self.driver.invoke("plugin:opener|open_url", {"url": "file:///" + "a" * 100_000})["err"]
        self.assertTrue(err.startswith("Not allowed to open url file:///aaa"), err[:100])
        self.assertLess(len(err), 300)

    def test_clipboard_without_image_and_stale_image_handles_reject(self):
        r = self.driver.invoke("plugin:clipboard-manager|read_image")
        self.assertIn("err", r)
        self.assertIn("clipboard", r["err"])
        self.assertEqual(self.driver.invoke("plugin:image|size", {"rid": 99}), {"err": "resource id 99 is invalid"})
        self.assertEqual(self.driver.invoke("plugin:os|platform"), {"ok": "linux"})
        self.assertEqual(self.driver.invoke("plugin:os|hostname"), {"err": "Command plugin:os|hostname not allowed by ACL"})

    def test_plugin_arguments_are_read_as_the_commands_read_theirs(self):
        cases = [
            ("plugin:image|size", {"rid": "7"},
             'invalid args `rid` for command `size`: invalid type: string "7", expected u64'),
            ("plugin:image|rgba", {"rid": -1},
             "invalid args `rid` for command `rgba`: invalid value: integer `-1`, expected u64"),
            ("plugin:resources|close", {},
             "invalid args `rid` for command `close`: command close missing required key rid"),
            ("plugin:opener|open_url", {"url": 5},
             "invalid args `url` for command `open_url`: invalid type: integer 5, expected a string"),
            ("plugin:event|listen", {"event": "a b", "handler": 1},
             "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."),
        ]
        for command, args, text in cases:
            self.assertEqual(self.driver.invoke(command, args), {"err": text}, command)

    def test_route_reload_serves_the_entry_page(self):
        d = self.driver
        d.cmd("POST", "/url", {"url": "corvala://localhost/settings"})
        self.assertEqual(d.url(), "corvala://localhost/settings")
        self.assertEqual(d.execute("return typeof window.__CORVALA__"), "object")
        self.assertEqual(d.invoke("nope"), {"err": "Command nope not found"})


def program_version():
    """The version CMake wrote into the build folder's generated header, beside the binary."""
    header = os.path.join(os.path.dirname(BINARY), "generated", "corvala_version.h")
    with open(header, encoding="utf-8") as f:
        return re.search(r'kVersion = "([^"]+)"', f.read()).group(1)


class CommandLine(unittest.TestCase):
    def run_binary(self, args, dirs, extra_env=None, timeout=20):
        env = program_env(0, dirs)
        env.pop("DISPLAY", None)
        env.update(extra_env or {})
        return subprocess.run([BINARY, *args], env=env, capture_output=True, text=True, timeout=timeout)

    def test_version_and_help_exit_zero_without_touching_anything(self):
        dirs = UserDirs()
        try:
            for args in (["--version"], ["-V"]):
                r = self.run_binary(args, dirs)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, f"corvala {program_version()}\n")
            r = self.run_binary(["--help"], dirs)
            self.assertEqual(r.returncode, 0)
            self.assertIn("Corvala", r.stdout)
            self.assertEqual(sorted(os.listdir(dirs.config)), [])
            self.assertEqual(sorted(os.listdir(dirs.data)), [])
        finally:
            dirs.remove()

    def test_unknown_argument_exits_two_and_opens_nothing(self):
        dirs = UserDirs()
        try:
            for args in (["--bogus"], ["positional"]):
                r = self.run_binary(args, dirs)
                self.assertEqual(r.returncode, 2, args)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr)
            self.assertEqual(sorted(os.listdir(dirs.data)), [])
        finally:
            dirs.remove()

    def start_failing(self, dirs, timeout=10):
        """Starts the program in a window; returns (status, stderr) after closing the dialog that says
        why it cannot start with Escape, or None when it keeps running with no such dialog."""
        xvfb = Xvfb()
        try:
            env = program_env(xvfb.display, dirs)
            p = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            x = dict(os.environ, DISPLAY=f":{xvfb.display}")
            try:
                dialog = None
                deadline = time.monotonic() + timeout
                while not dialog and p.poll() is None and time.monotonic() < deadline:
                    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvala cannot start$"],
                                           env=x, capture_output=True, text=True)
                    dialog = found.stdout.split()
                    time.sleep(0.1)
                self.assertTrue(dialog, "no dialog said why the program cannot start")
                subprocess.run(["xdotool", "windowfocus", "--sync", dialog[0], "key", "Escape"], env=x, check=True,
                               timeout=10)
                out, err = p.communicate(timeout=timeout)
                return p.returncode, err
            except subprocess.TimeoutExpired:
                return None
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
        finally:
            xvfb.stop()

    def test_setup_failure_ends_the_program(self):
        dirs = UserDirs()
        try:
            # Not an absolute URL: the state cannot be built.
            dirs.write_settings('[ollama]\nuri = "127.0.0.1:11434"\n')
            r = self.start_failing(dirs)
            self.assertIsNotNone(r, "the program kept running without its state")
            self.assertNotEqual(r[0], 0)
            self.assertIn("Failed to setup app: error encountered during setup hook: ", r[1])
        finally:
            dirs.remove()

    def test_database_failure_ends_the_program(self):
        dirs = UserDirs()
        try:
            # A database file that is not one; it is left as it was.
            folder = os.path.join(dirs.data, "corvala")
            os.makedirs(folder)
            garbage = b"not a database, " * 400
            with open(os.path.join(folder, "data.sqlite"), "wb") as f:
                f.write(garbage)
            r = self.start_failing(dirs)
            self.assertIsNotNone(r, "the program kept running without its database")
            self.assertNotEqual(r[0], 0)
            self.assertIn("database initialisation failed: ", r[1])
            self.assertIn("file is not a database", r[1])
            with open(os.path.join(folder, "data.sqlite"), "rb") as f:
                self.assertEqual(f.read(), garbage)
        finally:
            dirs.remove()

SETTINGS = '[appearance]\ncolor-mode = "system"\n\n[ollama]\nuri = "{}"\n'


class OneInstance(unittest.TestCase):
    """One running program per profile: a second start raises the first window and ends; a first
    killed with SIGKILL leaves nothing that blocks the next start."""

    def setUp(self):
        self.xvfb = Xvfb()
        self.dirs = UserDirs()
        self.server = FakeOllama([])
        self.dirs.write_settings(SETTINGS.format(self.server.base_url))
        self.env = program_env(self.xvfb.display, self.dirs)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.server.stop()
        self.xvfb.stop()
        self.dirs.remove()

    def start(self, *cmd):
        p = subprocess.Popen(list(cmd) or [BINARY], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def windows(self):
        """The top-level windows, topmost first: (title, class)."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True,
                             text=True).stdout
        return re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)": \("([^"]*)"', out, re.M)

    def above(self, upper, lower):
        """Whether the window titled `upper` is stacked above the one titled `lower`."""
        titles = [t for t, _ in self.windows()]
        return upper in titles and lower in titles and titles.index(upper) < titles.index(lower)

    def corvala_windows(self):
        return [w for w in self.windows() if w == ("Corvala", "corvala")]

    def shown(self, title):
        out = subprocess.run(["xwininfo", "-name", title], env=self.env, capture_output=True, text=True).stdout
        return "Map State: IsViewable" in out

    def wait_for_window(self):
        wait_until(lambda: self.corvala_windows() and self.shown("Corvala"), 20, "the Corvala window")

    def second_start(self):
        return subprocess.run([BINARY], env=self.env, capture_output=True, text=True, timeout=30)

    def test_a_second_start_raises_the_first_window_and_exits_zero(self):
        first = self.start()
        self.wait_for_window()
        # Another program's window on top of it.
        self.start("xclock", "-geometry", "1000x800+0+0")
        wait_until(lambda: self.shown("xclock") and self.above("xclock", "Corvala"), 10, "the covering window")
        r = self.second_start()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("already running for this profile", r.stderr)
        self.assertEqual(len(self.corvala_windows()), 1)
        wait_until(lambda: self.above("Corvala", "xclock"), 5, "the first window raised")
        self.assertIsNone(first.poll())

    def test_after_kill_9_the_next_start_runs_and_holds_the_profile(self):
        first = self.start()
        self.wait_for_window()
        first.kill()
        first.wait()
        wait_until(lambda: not self.corvala_windows(), 10, "the killed window gone")
        again = self.start()
        self.wait_for_window()
        time.sleep(1)
        self.assertIsNone(again.poll(), "the start after kill -9 ended")
        # And it is now the one a further start hands over to.
        r = self.second_start()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.corvala_windows()), 1)

    def test_another_profile_runs_beside_it(self):
        self.start()
        self.wait_for_window()
        other = UserDirs()
        try:
            other.write_settings(SETTINGS.format(self.server.base_url))
            env = program_env(self.xvfb.display, other)
            # The same runtime folder: only the profile differs.
            env["XDG_RUNTIME_DIR"] = self.env["XDG_RUNTIME_DIR"]
            p = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.procs.append(p)
            wait_until(lambda: len(self.corvala_windows()) == 2, 20, "a second window for the other profile")
            self.assertIsNone(p.poll())
        finally:
            other.remove()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    ns, rest = parser.parse_known_args()
    BINARY = WindowCase.binary = os.path.abspath(ns.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
