"""End-to-end tests of the settings, models and head-to-head screens in the real window, against a
loopback Ollama stand-in that can also fail on purpose.

    python3 models_settings_test.py --binary path/to/corvala [unittest arguments]
    python3 models_settings_test.py --serve PORT     # the stand-in alone, for trying the program by hand
"""

import argparse
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin import JsonHandler, StandIn  # noqa: E402
from webdriver import WebDriverError, WindowCase, wait_until  # noqa: E402

FACTS = {"parent_model": "", "format": "gguf", "family": "llama", "families": ["llama"],
         "parameter_size": "8B", "quantization_level": "Q4_0"}


def local_model(name, **details):
    return {"name": name, "model": name, "modified_at": "2025-05-01T10:00:00Z", "size": 4_000_000_000,
            "digest": "abc", "details": {**FACTS, **details}}


class FakeOllama(StandIn):
    """Answers the model and chat endpoints from `self.state`, which a test may change at any time:
    `models` (the /api/tags list), `ps_status` (a failing status for /api/ps, or None),
    `chat_turns` (answers given before /api/chat starts failing; None for no limit), `chat_text`
    (the answer's text; None for "answer N") and `chat_delay` (seconds before the answer's last line)."""

    def __init__(self, port=0):
        fake = self
        self.state = {"models": [local_model("llama3:8b"), local_model("odd:1b", parent_model=None)],
                      "ps_status": None, "chat_turns": None, "chat_text": None, "chat_delay": 0, "parameters": None}
        self.chats = 0
        self.lock = threading.Lock()

        class Handler(JsonHandler):
            def do_GET(self):
                if self.path == "/api/tags":
                    self.whole(200, {"models": fake.state["models"]})
                elif self.path == "/api/ps":
                    if fake.state["ps_status"]:
                        self.whole(fake.state["ps_status"], b"<html>Bad gateway</html>")
                    else:
                        self.whole(200, {"models": []})
                else:
                    self.whole(404, {"error": "not found"})

            def do_POST(self):
                body = self.body()
                if self.path == "/api/show":
                    self.whole(200, {"modelfile": "FROM x\n", "parameters": fake.state["parameters"],
                                     "template": "{{ .Prompt }}",
                                     "details": FACTS, "model_info": {"general.architecture": "llama"}})
                elif self.path == "/api/chat":
                    self.chat(body)
                else:
                    self.whole(404, {"error": "not found"})

            def chat(self, body):
                with fake.lock:
                    fake.chats += 1
                    n = fake.chats
                limit = fake.state["chat_turns"]
                if limit is not None and n > limit:
                    self.whole(500, {"error": "model stopped"})
                    return
                self.start_stream()
                lines = [{"model": body.get("model"), "created_at": "2025-05-01T10:00:00Z",
                          "message": {"role": "assistant", "content": fake.state["chat_text"] or f"answer {n}"},
                          "done": False},
                         {"model": body.get("model"), "created_at": "2025-05-01T10:00:01Z",
                          "message": {"role": "assistant", "content": ""}, "done": True, "done_reason": "stop",
                          "total_duration": 1, "load_duration": 1, "prompt_eval_count": 1,
                          "prompt_eval_duration": 1, "eval_count": 1, "eval_duration": 1}]
                for i, line in enumerate(lines):
                    if i == len(lines) - 1 and fake.state["chat_delay"]:
                        time.sleep(fake.state["chat_delay"])
                    self.stream_line(line)
                self.end_stream()

        super().__init__(Handler, port)


SELECT_ALL = "\ue009a\ue000"


class Screens(WindowCase):
    """One running program for all tests; each test starts on the entry page."""

    @classmethod
    def start_server(cls):
        cls.ollama = FakeOllama()
        return cls.ollama

    @classmethod
    def settings(cls, base_url):
        return f'h2h = true\n\n[appearance]\ncolor-mode = "system"\n\n[ollama]\nuri = "{base_url}"\n'

    def setUp(self):
        self.ollama.state["ps_status"] = None
        self.ollama.state["chat_turns"] = None
        self.reload()

    # ---- helpers ----

    def go(self, path):
        """Navigates inside the page, as a click on a rail entry does."""
        self.click_css(f'nav a[href="{path}"]')
        wait_until(lambda: self.driver.execute("return location.pathname") == path, 10, path)
        # The pointer leaves the rail, so that the entry's tooltip does not cover the page.
        self.driver.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": 400, "y": 5, "origin": "viewport"}]}]})

    def click_text(self, selector, text):
        """Clicks the first visible element matching `selector` whose text is `text`."""
        find = (f"[...document.querySelectorAll({json.dumps(selector)})]"
                f".find(e => e.textContent.trim() === {json.dumps(text)} && e.getClientRects().length > 0"
                " && !e.closest('[inert], [aria-hidden=true]'))")
        self.wait_js(f"return !!{find}", f"{selector} {text!r}")
        self.js(f"{find}.setAttribute('data-e2e-target', '1')")
        self.click_css("[data-e2e-target]")
        self.js("document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target')")

    def type_into(self, selector, text):
        """Replaces the text of a field by typing, as a user does (select all, then type)."""
        el = self.element(selector)
        eid = next(iter(el.values()))
        self.driver.click(el)
        # One send per step: WebKitWebDriver drops text that follows a released modifier in the same send.
        for keys in (SELECT_ALL, "\ue003", text):
            if keys:
                self.driver.cmd("POST", f"/element/{eid}/value", {"text": keys})

    def value(self, selector):
        return self.js(f"return document.querySelector({json.dumps(selector)}).value")

    def settings_file(self):
        with open(os.path.join(self.dirs.config, "corvala", "default.settings.toml")) as f:
            return f.read()

    def invoke_ok(self, cmd, args=None):
        r = self.driver.invoke(cmd, args)
        self.assertIn("ok", r, r)
        return r["ok"]

    # ---- settings ----

    def leave_uri(self, text):
        self.type_into('input[name="uri"]', text)
        self.click_text("h2", "Ollama")

    def test_settings_address_rule_and_restart_offer(self):
        self.go("/settings")
        uri = 'input[name="uri"]'
        wait_until(lambda: self.value(uri) == self.ollama.base_url, 10, "the stored address")
        own = self.ollama.base_url

        # Without a scheme the address gets http://.
        self.leave_uri(f"localhost:{self.ollama.port}")
        wait_until(lambda: f'uri = "http://localhost:{self.ollama.port}/"' in self.settings_file(), 10, "the save")
        self.assertEqual(self.value(uri), f"http://localhost:{self.ollama.port}/")
        self.wait_js("return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Restart')",
                     "the Restart offer")

        # Anything but http and https stays in the field with a message, and nothing is saved.
        before = self.settings_file()
        for typed, message in [("ftp://files.example", "Only http:// and https:// addresses are supported."),
                               ("localhost:99999", "This is not a valid server address.")]:
            self.leave_uri(typed)
            self.wait_js(f"return document.querySelector('[data-role=uri-error]')?.textContent.startsWith({json.dumps(message)})",
                         message)
            self.assertEqual(self.value(uri), typed)
        time.sleep(0.3)
        self.assertEqual(self.settings_file(), before)

        # The offer stays after leaving Settings and coming back: the back end still uses its start address.
        self.go("/models")
        self.go("/settings")
        self.wait_js("return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Restart')",
                     "the Restart offer after coming back")

        # The address of the start, typed back with a trailing slash, needs no restart.
        self.leave_uri(own + "/")
        wait_until(lambda: f'uri = "{own}/"' in self.settings_file(), 10, "the save")
        self.wait_js("return ![...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Restart')",
                     "no Restart offer")

        # A password shows only while the field is being edited.
        self.leave_uri(f"http://me:s3cret@127.0.0.1:{self.ollama.port}")
        wait_until(lambda: "s3cret@" in self.settings_file(), 10, "the save")
        self.assertEqual(self.value(uri), f"http://me:•••@127.0.0.1:{self.ollama.port}/")
        self.click_css(uri)
        self.assertEqual(self.value(uri), f"http://me:s3cret@127.0.0.1:{self.ollama.port}/")
        self.leave_uri(own)
        wait_until(lambda: f'uri = "{own}/"' in self.settings_file(), 10, "the save")

    def test_zoom_scales_the_whole_interface(self):
        self.go("/settings")
        rect = "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.width, r.height, r.bottom];"
        link, icon = self.js(rect, "nav a"), self.js(rect, "nav svg")
        for zoom in ("0.3", "1.5"):
            self.type_into('input[name="zoom"]', zoom)
            self.click_text("h2", "Appearance")
            self.wait_js(f"return document.getElementById('ui-zoom').textContent !== ''", "the rule")
            # Boxes and icons scale with the text; the frame still fills the window.
            self.assertAlmostEqual(self.js(rect, "nav a")[0] / link[0], float(zoom), delta=0.05)
            self.assertAlmostEqual(self.js(rect, "nav svg")[0] / icon[0], float(zoom), delta=0.05)
            self.assertAlmostEqual(self.js(rect, "main")[2], self.js("return window.innerHeight"), delta=2)
            # What is drawn is where the pointer finds it: a control low on the screen still takes a click.
            self.click_css('button[aria-label="Model"]')
            self.wait_js("return !!document.querySelector('[role=listbox]')", "the model list open")
            self.js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
            self.wait_js("return !document.querySelector('[role=listbox]')", "the model list closed")
        self.type_into('input[name="zoom"]', "")
        self.click_text("h2", "Appearance")
        self.wait_js("return document.getElementById('ui-zoom').textContent === ''", "no zoom")

    # ---- models ----

    def test_models_stay_listed_when_a_detail_is_null_and_the_running_poll_fails(self):
        self.ollama.state["ps_status"] = 502
        self.go("/models")
        self.click_css('button[aria-label="Refresh model list"]')
        self.wait_js("return document.querySelectorAll('[role=listbox][aria-label=Models] [role=option]').length === 2",
                     "both models listed")
        self.wait_js("return document.querySelector('[data-role=running-unknown]')?.textContent"
                     "=== 'Which models are loaded is unknown.'", "the running state shown as unknown")
        self.assertFalse(self.js("return !!document.querySelector('[role=listbox][aria-label=Models] [role=alert]')"))

    def test_the_models_screen_fits_a_window_800_pixels_wide(self):
        self.ollama.state["parameters"] = "stop <|eot_id|>"
        before = self.driver.cmd("GET", "/window/rect")
        self.driver.cmd("POST", "/window/rect", {"width": 800, "height": 600})
        try:
            self.wait_js("return window.innerWidth === 800", "the window 800 px wide")
            self.go("/models")
            self.click_css('[role=option][data-name="llama3:8b"]')
            self.wait_js("return document.querySelectorAll('[role=tab]').length === 6", "all six tabs")
            # The list's title is whole beside its buttons.
            title = "const h = document.querySelector('[data-screen=models] header h1');"
            self.assertEqual(self.js(title + "return h.textContent"), "Models")
            self.assertTrue(self.js(title + "return h.scrollWidth <= h.clientWidth"), "the title is cut")
            # Every tab lies inside the pane, and nothing scrolls sideways.
            fits = ("const pane = document.querySelector('[role=tablist]').closest('.overflow-y-auto') "
                    "?? document.querySelector('[role=tablist]').parentElement;"
                    "const p = pane.getBoundingClientRect();"
                    "return [...document.querySelectorAll('[role=tab]')].every(t => {"
                    "  const r = t.getBoundingClientRect(); return r.left >= p.left && r.right <= p.right; })"
                    " && pane.scrollWidth <= pane.clientWidth"
                    " && document.documentElement.scrollWidth <= window.innerWidth")
            self.assertTrue(self.js(fits), "a tab runs out of the pane")
            self.click_text("[role=tab]", "System Prompt")
            self.wait_js("return document.querySelector('[role=tab][aria-selected=true]')?.textContent === 'System Prompt'",
                         "the last tab selected")
        finally:
            self.ollama.state["parameters"] = None
            self.driver.cmd("POST", "/window/rect", {"width": before["width"], "height": before["height"]})

    # ---- head-to-head ----

    def h2h_session_with_turns(self):
        """A session with agents Ann and Bob that took turns until the server stopped answering."""
        self.ollama.state["chat_turns"] = 0
        ann = self.invoke_ok("add_agent_template", {"model": "llama3:8b"})
        self.invoke_ok("update_agent_template", {"id": ann["id"], "name": "Ann", "systemPrompt": "You are Ann."})
        bob = self.invoke_ok("add_agent_template", {"model": "llama3:8b"})
        self.invoke_ok("update_agent_template", {"id": bob["id"], "name": "Bob"})
        session = self.invoke_ok("create_session", {"currentModel": "llama3:8b", "title": "Duel", "mode": "h2h"})
        agents = [self.invoke_ok("add_session_agent", {"templateId": t["id"], "sessionId": session["id"]})
                  for t in (ann, bob)]
        with self.ollama.lock:
            self.ollama.chats = 0
        self.ollama.state["chat_turns"] = 4
        r = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const ch = window.__CORVALA__.channel(() => {});"
            "window.__CORVALA__.invoke('submit_user_prompt', {sessionId: arguments[0], parentId: null,"
            "  prompt: {text: 'Argue.'}, onStream: ch, reuseSiblingImages: false, mode: 'h2h'})"
            ".then(v => done({ok: v}), e => done({err: e}));", session["id"], timeout=30)
        self.assertIn("ok", r, r)
        branch = self.invoke_ok("get_current_branch", {"sessionId": session["id"]})
        return session, agents, branch

    def click_until(self, selector, done, what):
        """Clicks until `done` (a script) holds: a list may re-render under the first click."""
        deadline = time.monotonic() + 15
        while not self.js(done):
            self.assertLess(time.monotonic(), deadline, what)
            try:
                self.click_css(selector)
            except WebDriverError:
                pass
            time.sleep(0.5)

    def select_session(self, session_id):
        row = f'[data-session-id="{session_id}"]'
        self.click_until(row, f"return document.querySelector('{row}')?.getAttribute('aria-current') === 'true'",
                         "the session did not become current")

    def open_agent(self, agent_id):
        self.click_until(f'[data-agent-id="{agent_id}"]', "return !!document.querySelector('[data-view=agent-editor] input')",
                         "the agent editor did not open")

    def test_deleting_an_h2h_agent_asks_first_and_the_chat_shows_what_is_stored(self):
        session, (ann, bob), branch = self.h2h_session_with_turns()
        # user, Ann's system prompt, then marker + answer per turn: Ann, Bob, Ann, Bob, Ann (failed).
        first_bob = next(i for i, c in enumerate(branch) if c["agentId"] == bob["id"])
        self.go("/h2h")
        self.select_session(session["id"])
        self.click_text("[role=tab]", "Chat")
        self.wait_js(f"return document.querySelectorAll('[data-chat-id]').length === {len(branch)}", "the branch")
        self.click_text("[role=tab]", "Agents")
        self.open_agent(bob["id"])
        self.click_text("button", "Delete agent")
        dialog = self.wait_js("return document.querySelector('[role=dialog]')?.textContent", "the confirmation")
        deleted = len(branch) - first_bob
        self.assertIn("Delete Bob?", dialog)
        self.assertIn(f"This also deletes {deleted} messages of the {len(branch)} in this conversation", dialog)
        self.click_text("[role=dialog] button", "Cancel")
        self.wait_js("return !document.querySelector('[role=dialog]')", "the dialog closed")
        self.assertEqual(len(self.invoke_ok("get_current_branch", {"sessionId": session["id"]})), len(branch))

        self.click_text("button", "Delete agent")
        self.wait_js("return !!document.querySelector('[role=dialog]')", "the confirmation")
        self.click_text("[role=dialog] button", "Delete")
        self.wait_js("return !!document.querySelector('[data-view=agent-list]') && "
                     "document.querySelectorAll('[data-agent-id]').length === 1", "the list without Bob")
        stored = self.invoke_ok("get_current_branch", {"sessionId": session["id"]})
        self.assertEqual(len(stored), first_bob)
        self.click_text("[role=tab]", "Chat")
        self.wait_js(f"return document.querySelectorAll('[data-chat-id]').length === {len(stored)}",
                     "the Chat tab showing the stored conversation")

        # An agent that owns no turns goes at once.
        self.ollama.state["chat_turns"] = None
        self.click_text("[role=tab]", "Agents")
        self.click_text("button", "Add agent")
        self.click_css(f'[role=option][data-seed-id="{bob["templateId"]}"]')
        self.wait_js("return document.querySelectorAll('[data-agent-id]').length === 2", "the added agent")
        quiet = self.js(f"return [...document.querySelectorAll('[data-agent-id]')].map(e => e.dataset.agentId)"
                        f".find(id => id !== '{ann['id']}')")
        self.open_agent(quiet)
        self.click_text("button", "Delete agent")
        self.wait_js("return document.querySelectorAll('[data-agent-id]').length === 1", "the quiet agent gone")
        self.assertFalse(self.js("return !!document.querySelector('[role=dialog]')"))
        self.assertEqual(len(self.invoke_ok("get_current_branch", {"sessionId": session["id"]})), len(stored))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--serve", type=int)
    ns, rest = parser.parse_known_args()
    if ns.serve is not None:
        server = FakeOllama(ns.serve)
        print(f"fake Ollama on {server.base_url}", flush=True)
        threading.Event().wait()
    WindowCase.binary = os.path.abspath(ns.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
