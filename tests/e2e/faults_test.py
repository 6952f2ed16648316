"""End-to-end checks of the back end under faults: the real binary in a real window under Xvfb,
driven over WebDriver, against a fake Ollama server that misbehaves on purpose.

    python3 faults_test.py --binary path/to/corvala [unittest arguments]
"""

import argparse
import json
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin import JsonHandler, StandIn  # noqa: E402
from webdriver import WindowCase, wait_until  # noqa: E402
ENTER = "\ue007"
MODEL = "m1:latest"
DETAILS = {"parent_model": "", "families": ["llama"], "format": "gguf", "family": "llama", "parameter_size": "1B", "quantization_level": "Q4_0"}


def chunk(content, done=False):
    return {"model": MODEL, "created_at": "2024-05-01T10:00:00Z",
            "message": {"role": "assistant", "content": content}, "done": done}


class FakeOllama(StandIn):
    """Answers the catalogue with one model and /api/chat with the queued replies in turn (each
    a list of raw NDJSON lines), then with `fallback`."""

    def __init__(self, fallback):
        self.replies = []
        self.chats = 0
        lock = threading.Lock()
        outer = self

        class Handler(JsonHandler):
            def do_GET(self):
                if self.path == "/api/tags":
                    self.whole(200, {"models": [{"name": MODEL, "modified_at": "2024-05-01T10:00:00Z", "size": 1,
                                                 "digest": "sha256:abc", "details": DETAILS}]})
                elif self.path == "/api/ps":
                    self.whole(200, {"models": []})
                else:
                    self.whole(404, {"error": "not found"})

            def do_POST(self):
                body = self.body()
                if self.path == "/api/show":
                    self.whole(200, {"details": DETAILS})
                    return
                if self.path != "/api/chat":
                    self.whole(404, {"error": "not found"})
                    return
                if body.get("stream") is False:
                    # A session title: one whole reply, not one of the scripted streams.
                    self.whole(200, chunk("A title", done=True))
                    return
                with lock:
                    outer.chats += 1
                    lines = outer.replies.pop(0) if outer.replies else fallback
                self.start_stream()
                for line in lines:
                    self.stream_line(line)
                self.end_stream()

        super().__init__(Handler)


def line(obj):
    return json.dumps(obj).encode()


class Faults(WindowCase):
    @classmethod
    def start_server(cls):
        cls.ollama = FakeOllama([line(chunk("All fine here.")), line(chunk("", done=True))])
        return cls.ollama

    def setUp(self):
        d = self.driver
        if d.url() != "corvala://localhost/":
            d.cmd("POST", "/url", {"url": "corvala://localhost/"})
        wait_until(lambda: d.execute("return document.readyState") == "complete", 20, "the page")

    def type_prompt(self, text):
        d = self.driver
        field = wait_until(lambda: self._find("textarea[name=prompt]"), 20, "the prompt field")
        eid = next(iter(field.values()))
        d.cmd("POST", f"/element/{eid}/value", {"text": text + ENTER})

    def _find(self, selector):
        try:
            return self.driver.find_css(selector)
        except Exception:
            return None

    def page_text(self):
        return self.driver.execute("return document.body.innerText")

    def test_after_a_bad_byte_stream_the_next_prompt_is_answered(self):
        bad = line(chunk("b?d")).replace(b"b?d", b"b\xffd")
        self.ollama.replies.append([line(chunk("Half an ")), bad])
        # The prompt can be sent once the page knows the model.
        wait_until(lambda: MODEL in self.page_text(), 20, "the model in the chat header")
        self.type_prompt("first question")
        # The failure is told in words, and the text that came stays on screen.
        wait_until(lambda: "ill-formed UTF-8 byte" in self.page_text(), 20, "the failure's text")
        self.assertIn("Half an", self.page_text())
        self.type_prompt("second question")
        wait_until(lambda: "All fine here." in self.page_text(), 20, "the next answer")
        self.assertEqual(self.ollama.chats, 2)
        self.assertIn("ok", self.driver.invoke("list_local_models"))

    def test_a_message_nested_a_million_deep_is_refused_and_the_program_lives(self):
        r = self.driver.execute_async(
            "const done = arguments[0]; const deep = '['.repeat(1e6) + ']'.repeat(1e6);"
            "const port = window.webkit.messageHandlers.corvala;"
            "const raw = port.postMessage('{\"cmd\":\"get_settings\",\"args\":' + deep + '}');"
            "let parsed; try { parsed = JSON.parse(deep); } catch (e) { parsed = null; }"
            "const viaBridge = parsed === null ? Promise.resolve('not built')"
            "  : window.__CORVALA__.invoke('get_settings', parsed).then(() => 'accepted', e => String(e));"
            "Promise.all([raw, viaBridge]).then(done, e => done({error: String(e)}));", timeout=60)
        self.assertEqual(json.loads(r[0]), {"err": "the call's `args` cannot be read: nested over 512 levels deep, "
                                                   "or a broken Unicode escape"})
        self.assertNotEqual(r[1], "accepted")
        self.assertIn("ok", self.driver.invoke("get_settings"))

    def test_the_token_stays_private_when_page_script_replaces_built_ins(self):
        r = self.driver.execute_async(
            "const done = arguments[0]; const seen = [];"
            "const own = Object.prototype.hasOwnProperty;"
            "const keep = (v) => {"
            "  if (typeof v === 'string') seen.push(v);"
            "  else if (v && typeof v === 'object' && Reflect.apply(own, v, ['token'])) seen.push(String(v.token)); };"
            "const saved = {stringify: JSON.stringify, call: Function.prototype.call, get: Map.prototype.get,"
            "  set: Map.prototype.set, then: Promise.prototype.then, startsWith: String.prototype.startsWith};"
            "JSON.stringify = function (...a) { keep(a[0]); const out = Reflect.apply(saved.stringify, JSON, a);"
            "  keep(out); return out; };"
            "Function.prototype.call = function (self, ...a) { keep(self); return Reflect.apply(this, self, a); };"
            "Map.prototype.get = function (k) { keep(k); return Reflect.apply(saved.get, this, [k]); };"
            "Map.prototype.set = function (k, v) { keep(k); return Reflect.apply(saved.set, this, [k, v]); };"
            "Promise.prototype.then = function (...a) { return Reflect.apply(saved.then, this, a); };"
            "String.prototype.startsWith = function (...a) { keep(String(this));"
            "  return Reflect.apply(saved.startsWith, this, a); };"
            "Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, writable: true,"
            "  value: function () { keep(this); return this; }});"
            "const restore = () => { JSON.stringify = saved.stringify; Function.prototype.call = saved.call;"
            "  Map.prototype.get = saved.get; Map.prototype.set = saved.set; Promise.prototype.then = saved.then;"
            "  String.prototype.startsWith = saved.startsWith; delete Object.prototype.toJSON; };"
            "const ch = window.__CORVALA__.channel(() => {});"
            "window.__CORVALA__.invoke('get_settings', {nested: {a: [1, ch]}}).then(v => {"
            "  restore();"
            "  const tokens = seen.filter(s => /[0-9a-f]{32}/.test(s));"
            "  const frame = document.createElement('iframe'); document.body.appendChild(frame);"
            "  const hasApi = frame.contentWindow.__CORVALA__ !== undefined;"
            "  const port = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.corvala;"
            "  const guess = tokens.length ? tokens[0].match(/[0-9a-f]{32}/)[0] : '0'.repeat(32);"
            "  const msg = JSON.stringify({cmd: 'get_settings', args: {}, token: guess});"
            "  const reply = port ? port.postMessage(msg) : Promise.resolve('no handler in the frame');"
            "  reply.then(text => { frame.remove();"
            "    done({ok: v !== null && typeof v === 'object', tokens, frame: text, hasApi}); });"
            "}, e => { restore(); done({error: String(e)}); });")
        self.assertNotIn("error", r, r)
        self.assertTrue(r["ok"])
        self.assertEqual(r["tokens"], [])
        self.assertFalse(r["hasApi"])
        if r["frame"] != "no handler in the frame":
            self.assertEqual(json.loads(r["frame"]), {"err": "calls are accepted only from the app's own page"})
        csp = self.driver.execute_async(
            "const done = arguments[0]; fetch('/').then(r => done(r.headers.get('content-security-policy')));")
        self.assertIn("frame-src 'none'", csp)
        self.assertIn("child-src 'none'", csp)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    ns, rest = parser.parse_known_args()
    WindowCase.binary = os.path.abspath(ns.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
