"""A small W3C WebDriver client and the processes an end-to-end run needs: Xvfb, WebKitWebDriver
and the real corvala binary with temporary user directories. Python standard library only."""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def display_in_use(n):
    """Whether display :n has a server: its lock or socket file, or its abstract socket (which a
    server of another root on the same network namespace holds without any file here)."""
    if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
        return True
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.bind(f"\0/tmp/.X11-unix/X{n}")
        except OSError:
            return True
    return False


def free_display():
    for n in range(90, 400):
        if not display_in_use(n):
            return n
    raise RuntimeError("no free X display")


def wait_until(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise TimeoutError(f"timed out waiting for {what}")


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


class Xvfb:
    def __init__(self):
        for _ in range(5):
            self.display = free_display()
            self.proc = subprocess.Popen(
                ["Xvfb", f":{self.display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.display}") or self.proc.poll() is not None,
                           10, "Xvfb")
            except TimeoutError:
                self.stop()
                continue
            if self.proc.poll() is None:
                return
        raise RuntimeError("Xvfb did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class UserDirs:
    """A temporary HOME with XDG_CONFIG_HOME and XDG_DATA_HOME inside."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="corvala-e2e-")
        self.config = os.path.join(self.home, "config")
        self.data = os.path.join(self.home, "data")
        os.makedirs(self.config)
        os.makedirs(self.data)

    def env(self):
        return {"HOME": self.home, "XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.data,
                "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
                "XDG_RUNTIME_DIR": self._runtime_dir(),
                # No system applications: an outside link must not start a real browser.
                "XDG_DATA_DIRS": self._share_dir()}

    def _share_dir(self):
        # The system's shared data without its applications.
        d = os.path.join(self.home, "share")
        if not os.path.isdir(d):
            os.makedirs(d)
            for name in os.listdir("/usr/share"):
                if name != "applications":
                    os.symlink(os.path.join("/usr/share", name), os.path.join(d, name))
        return d

    def _runtime_dir(self):
        d = os.path.join(self.home, "runtime")
        os.makedirs(d, mode=0o700, exist_ok=True)
        return d

    def write_settings(self, text):
        d = os.path.join(self.config, "corvala")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "default.settings.toml"), "w") as f:
            f.write(text)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


def program_env(display, dirs, default_renderer=False):
    """The program's environment. Under Xvfb the suites use WebKit's older renderer, which keeps a
    steady frame clock there; `default_renderer` keeps the one a desktop user gets."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("WEBKIT_INSPECTOR")}
    env.update(dirs.env())
    env["DISPLAY"] = f":{display}"
    if not default_renderer:
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["GDK_BACKEND"] = "x11"
    env["NO_AT_BRIDGE"] = "1"
    env.pop("WAYLAND_DISPLAY", None)
    # The sandboxed web process does not follow the links of the test's own shared-data folder
    # (above): it finds the system's settings schemas by name.
    env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas"
    # No session bus: one started on demand for the display outlives the run, and its
    # accessibility bus, announced on the display, would name a folder of a run that is gone.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(dirs.home, "no-session-bus")
    return env


def screen_rgb(display, x, y, width, height):
    """The pixels of a rectangle of the X screen, rows of (r, g, b), read with xwd."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", f":{display}"], capture_output=True,
                          check=True).stdout
    head = struct.unpack(">25I", data[:100])
    header_size, byte_order, bits, line, colors = head[0], head[7], head[11], head[12], head[19]
    size, order = bits // 8, "little" if byte_order == 0 else "big"
    pixels = data[header_size + 12 * colors:]
    rows = []
    for row in range(y, y + height):
        start = row * line + x * size
        words = [int.from_bytes(pixels[i:i + size], order) for i in range(start, start + width * size, size)]
        rows.append([((w >> 16) & 255, (w >> 8) & 255, w & 255) for w in words])
    return rows


def descendants(pid):
    """The process `pid` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def web_process(root_pid):
    """The pid of the WebKit web process under `root_pid`, or None."""
    for p in descendants(root_pid):
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                # The program itself, not the sandbox's bubblewrap that starts it.
                if f.read().split(b"\0")[0].endswith(b"/WebKitWebProcess"):
                    return p
        except OSError:
            pass
    return None


class Driver:
    """WebKitWebDriver on a free loopback port, and one session with the real binary."""

    def __init__(self, binary, display, dirs, args=(), default_renderer=False):
        self.port = None
        self.proc = None
        self.session = None
        self.log = tempfile.NamedTemporaryFile(prefix="corvala-webdriver-", suffix=".log", delete=False)
        env = program_env(display, dirs, default_renderer)
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"], env=env,
                                         stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                wait_until(lambda: self._ready() or self.proc.poll() is not None, 10, "WebKitWebDriver")
            except TimeoutError:
                self.stop()
                continue
            if self.proc.poll() is None:
                break
        else:
            raise RuntimeError("WebKitWebDriver did not start")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        try:
            value = self._request("POST", "/session", caps, timeout=60)
            self.session = value["sessionId"]
        except BaseException as e:
            self.stop()
            raise RuntimeError(f"no WebDriver session: {e}\n{self.log_text()}") from e

    def _ready(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=1) as r:
                return json.load(r)["value"].get("ready", True)
        except (OSError, ValueError, KeyError):
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            try:
                v = json.load(e)["value"]
            except ValueError:
                raise WebDriverError(e.code, "unknown", e.reason)
            raise WebDriverError(e.code, v.get("error"), v.get("message"))

    def cmd(self, method, path, body=None, timeout=30):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=20):
        """`script` ends by calling arguments[arguments.length - 1](result)."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 5)

    def invoke(self, cmd, args=None, timeout=20):
        """Calls the bridge; returns {"ok": result} or {"err": text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CORVALA__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: e}));",
            cmd, args if args is not None else {}, timeout=timeout)

    def url(self):
        return self.cmd("GET", "/url")

    def title(self):
        return self.cmd("GET", "/title")

    def set_timeouts(self, script_ms):
        self.cmd("POST", "/timeouts", {"script": script_ms})

    def screenshot(self, path):
        data = self.cmd("GET", "/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def find_css(self, selector):
        return self.cmd("POST", "/element", {"using": "css selector", "value": selector})

    def click(self, element):
        eid = next(iter(element.values()))
        self.cmd("POST", f"/element/{eid}/click", {})

    def stop(self):
        if self.session and self.proc and self.proc.poll() is None:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except (OSError, WebDriverError):
                pass
        self.session = None
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()

    def remove_log(self):
        try:
            os.unlink(self.log.name)
        except OSError:
            pass

    def log_text(self):
        try:
            with open(self.log.name) as f:
                return f.read()
        except OSError:
            return ""


class WindowCase(unittest.TestCase):
    """A test class whose tests share one running program in a real window, with its own user
    directories and the loopback server that `start_server` returns (anything with `base_url` and
    `stop()`); `settings(base_url)` gives the settings file the program starts with."""

    binary = None
    default_renderer = False

    @classmethod
    def start_server(cls):
        raise NotImplementedError

    @classmethod
    def settings(cls, base_url):
        return f'[appearance]\ncolor-mode = "system"\n\n[ollama]\nuri = "{base_url}"\n'

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.dirs = UserDirs()
        cls.server = None
        try:
            cls.server = cls.start_server()
            cls.dirs.write_settings(cls.settings(cls.server.base_url))
            cls.driver = Driver(cls.binary, cls.xvfb.display, cls.dirs, default_renderer=cls.default_renderer)
            cls.driver.set_timeouts(20000)
            wait_until(lambda: cls.driver.execute("return document.readyState") == "complete", 20, "the page")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        d = getattr(cls, "driver", None)
        if d:
            d.stop()
            d.remove_log()
        if cls.server:
            cls.server.stop()
        cls.xvfb.stop()
        cls.dirs.remove()

    # ---- page helpers ----

    def reload(self):
        """Loads the entry page again."""
        d = self.driver
        d.cmd("POST", "/url", {"url": "corvala://localhost/"})
        wait_until(lambda: d.execute("return document.readyState") == "complete", 20, "the page")

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def wait_js(self, script, what, timeout=10):
        return wait_until(lambda: self.js(script), timeout, what)

    def element(self, selector, timeout=10):
        return wait_until(lambda: self._find(selector), timeout, selector)

    def _find(self, selector):
        try:
            return self.driver.find_css(selector)
        except Exception:
            return None

    def click_css(self, selector):
        el = self.element(selector)
        # A view that slides in moves its controls under the pointer: click once it stands still
        # (endless animations, a blinking caret say, move nothing).
        self.wait_js("return document.getAnimations().every(a => a.playState !== 'running'"
                     " || a.effect?.getComputedTiming().iterations === Infinity)", "animations to end")
        self.driver.click(el)
