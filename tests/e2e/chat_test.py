"""End-to-end tests of the chat in the real window: prompts typed and sent with the keyboard,
streamed answers, regeneration, versions, Stop, failing streams and a session whose model the
server lacks, against a loopback Ollama stand-in that streams scripted replies.

    python3 chat_test.py --binary path/to/corvala [unittest arguments]
    python3 chat_test.py --serve PORT     # the stand-in alone, for trying the program by hand
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin import JsonHandler, StandIn  # noqa: E402
from webdriver import WindowCase, descendants, screen_rgb, wait_until, web_process  # noqa: E402

ENTER = "\ue007"
SHIFT, CTRL = "\ue008", "\ue009"
MODEL = "llama3:8b"
FACTS = {"parent_model": "", "format": "gguf", "family": "llama", "families": ["llama"],
         "parameter_size": "8B", "quantization_level": "Q4_0"}


def words(text, delay=0.05):
    """A reply that streams `text` word by word, `delay` seconds apart, then ends."""
    return [("text", w, delay) for w in text.split(" ")] + [("done",)]


def mixed_answer():
    """An answer of headings, math, a list and a code block, ending in the middle of a sentence."""
    says = ("The quick analysis shows that the function grows as $O(n \\log n)$ in the worst case, while the "
            "**average** case stays close to linear for inputs that are already sorted. ")
    return (f"## Step 0: what changes\n\n{says * 2}\n\n- first, read the input\n- then, check *each* item\n"
            f"  - nested detail with `code`\n- last, report\n\n\nIn short — {says}\n\n"
            f"## Step 1: what changes\n\n{says * 2}\n\n```python\ndef merge(a, b):\n    out = []\n"
            "    while a and b:\n        out.append(a.pop(0) if a[0] < b[0] else b.pop(0))\n"
            "    return out + a + b\n```\n\n\nIn short — The quick analysis shows")


class FakeOllama(StandIn):
    """Serves one local model. Each streamed /api/chat takes the next script of `replies` (else
    `fallback`): steps ("text", word, delay) (a space follows the word), ("chunk", text, delay) (the
    text as it is), ("error", message) for an error line mid-stream,
    ("message", {...}, done) for a line with the given message fields (a real server's thinking
    and mixed chunks, and a final chunk with text), ("done",) for the final line, or ("status",
    code, message) for a refused request. The request bodies are kept in `requests`."""

    def __init__(self, port=0):
        fake = self
        self.replies = []
        self.fallback = words("Hello from the stand-in.")
        self.requests = []
        self.lock = threading.Lock()

        class Handler(JsonHandler):
            def do_GET(self):
                if self.path == "/api/tags":
                    self.whole(200, {"models": [{"name": MODEL, "model": MODEL, "modified_at": "2025-05-01T10:00:00Z",
                                                 "size": 4_000_000_000, "digest": "abc", "details": FACTS}]})
                elif self.path == "/api/ps":
                    self.whole(200, {"models": []})
                else:
                    self.whole(404, {"error": "not found"})

            def do_POST(self):
                body = self.body()
                if self.path == "/api/show":
                    self.whole(200, {"modelfile": "FROM x\n", "parameters": None, "template": "{{ .Prompt }}",
                                     "details": FACTS, "model_info": {}})
                elif self.path != "/api/chat":
                    self.whole(404, {"error": "not found"})
                elif body.get("stream") is False:
                    # A session title: one whole reply.
                    self.whole(200, {"model": body.get("model"), "created_at": "2025-05-01T10:00:00Z",
                                     "message": {"role": "assistant", "content": "A title"}, "done": True})
                else:
                    self.chat(body)

            def chat(self, body):
                with fake.lock:
                    fake.requests.append(body)
                    script = fake.replies.pop(0) if fake.replies else fake.fallback
                if script and script[0][0] == "status":
                    self.whole(script[0][1], {"error": script[0][2]})
                    return
                self.start_stream()
                model = body.get("model")
                for step in script:
                    if step[0] == "chunk":
                        time.sleep(step[2])
                        self.stream_line({"model": model, "created_at": "2025-05-01T10:00:00Z",
                                          "message": {"role": "assistant", "content": step[1]}, "done": False})
                    elif step[0] == "text":
                        time.sleep(step[2])
                        self.stream_line({"model": model, "created_at": "2025-05-01T10:00:00Z",
                                          "message": {"role": "assistant", "content": step[1] + " "}, "done": False})
                    elif step[0] == "error":
                        self.stream_line({"error": step[1]})
                    elif step[0] == "message":
                        line = {"model": model, "created_at": "2025-05-01T10:00:00Z",
                                "message": {"role": "assistant", **step[1]}, "done": step[2]}
                        if step[2]:
                            line.update({"done_reason": "stop", "eval_count": 40, "eval_duration": 1_000_000_000})
                        self.stream_line(line)
                    elif step[0] == "done":
                        self.stream_line({"model": model, "created_at": "2025-05-01T10:00:01Z",
                                          "message": {"role": "assistant", "content": ""}, "done": True,
                                          "done_reason": "stop", "total_duration": 2_000_000_000, "load_duration": 1,
                                          "prompt_eval_count": 1, "prompt_eval_duration": 1, "eval_count": 40,
                                          "eval_duration": 1_000_000_000})
                self.end_stream()

        super().__init__(Handler, port)


class Chat(WindowCase):
    """One running program for all tests; each starts with a new chat on the sessions screen."""

    @classmethod
    def start_server(cls):
        cls.ollama = FakeOllama()
        return cls.ollama

    @classmethod
    def settings(cls, base_url):
        return f'[appearance]\ncolor-mode = "light"\n\n[ollama]\nuri = "{base_url}"\n'

    def setUp(self):
        self.ollama.replies.clear()
        self.reload()
        # The picker knows the model once the page has read the local models.
        self.wait_js(f"return document.querySelector('[data-part=resolved-model]')?.textContent === {json.dumps(MODEL)}",
                     "the model in the chat header", 20)

    # ---- helpers ----

    def type_prompt(self, text):
        """Types into the prompt field with the keyboard and presses Enter."""
        el = self.element("textarea[name=prompt]")
        eid = next(iter(el.values()))
        self.driver.cmd("POST", f"/element/{eid}/value", {"text": text})
        # The previous call has ended once Send is offered again.
        self.wait_js("return document.querySelector('button[aria-label=\"Send prompt\"]')?.disabled === false", "Send")
        self.driver.cmd("POST", f"/element/{eid}/value", {"text": ENTER})

    def bubbles(self):
        """The chats on screen: id, the bubble's text, its status label and its failure note."""
        return self.js(
            "return [...document.querySelectorAll('[data-chat-id]')].map(b => ({"
            " id: Number(b.dataset.chatId),"
            " text: b.querySelector('[data-part=content]')?.innerText.trim() ?? '',"
            " model: b.querySelector('[data-part=model]')?.textContent ?? null,"
            " status: b.querySelector('[data-part=status]')?.textContent ?? null,"
            " failure: b.querySelector('[role=alert]')?.innerText ?? null,"
            " versions: b.querySelector('[data-part=versions]')?.innerText.replace(/\\s+/g, ' ').trim() ?? null,"
            " streaming: !!b.querySelector('.assistant-streaming-bubble'),"
            " formatting: !!b.querySelector('.markdown-block[data-formatting]')}))")

    def last_bubble(self):
        chats = self.bubbles()
        return chats[-1] if chats else None

    def wait_last(self, pred, what, timeout=15):
        return wait_until(lambda: (lambda b: b if b and pred(b) else None)(self.last_bubble()), timeout, what)

    def click_in_last(self, label):
        last = self.last_bubble()["id"]
        self.click_css(f'[data-chat-id="{last}"] [aria-label="{label}"]')

    def toasts(self):
        return self.js("return [...document.querySelectorAll('[data-sonner-toast]')].map(t => t.innerText)")

    def open_session(self, session_id):
        """Clicks a session's row until it is current: the list may re-render under a click (a title
        that arrives, say)."""
        row = f'[data-session-id="{session_id}"]'
        deadline = time.monotonic() + 15
        while not self.js(f"return document.querySelector('{row}')?.getAttribute('aria-current') === 'true'"):
            self.assertLess(time.monotonic(), deadline, f"session {session_id} did not open")
            try:
                self.click_css(row)
            except Exception:
                pass
            time.sleep(0.3)

    def current_branch(self):
        sid = self.js("return Number(document.querySelector('[data-session-id][aria-current=true]')?.dataset.sessionId)")
        r = self.driver.invoke("get_current_branch", {"sessionId": sid})
        self.assertIn("ok", r, r)
        return r["ok"]

    # ---- the main road ----

    def test_the_greeting_stays_centred_in_the_conversation_when_the_view_lays_out_again(self):
        self.click_css('[aria-label="New session"]')
        self.wait_js("return !!document.querySelector('[data-part=greeting]')", "the greeting")
        # The greeting fills the scrolling area less the view's bottom padding, so its text is in
        # the middle, also once a layout has started inside the view (the start-up warm-up mounts
        # a sample there, a streamed answer grows there): it must not shrink to its own height.
        probe = ("const v = document.querySelector('[data-part=chat-view]');"
                 "if (arguments[0]) { const d = document.createElement('div'); v.append(d);"
                 " void v.offsetHeight; d.remove(); void v.offsetHeight; }"
                 "const pad = parseFloat(getComputedStyle(v).paddingBottom);"
                 "return [v.parentElement.clientHeight - pad,"
                 " document.querySelector('[data-part=greeting]').getBoundingClientRect().height];")
        for relayout in (False, True):
            area, greeting = self.js(probe, relayout)
            self.assertGreater(area, 300)
            self.assertAlmostEqual(greeting, area, delta=1, msg=f"after a layout inside: {relayout}")

    def test_send_stream_regenerate_switch_stop_and_follow_up(self):
        self.click_css('[aria-label="New session"]')
        self.ollama.replies.append(words("The first answer streams in word by word.", 0.15))
        self.type_prompt("Tell me something")
        # The prompt is on screen, the field is empty, and the answer streams.
        self.wait_js("return [...document.querySelectorAll('[data-chat-id]')].some("
                     "b => b.innerText.includes('Tell me something'))", "the prompt bubble")
        self.assertEqual(self.js("return document.querySelector('textarea[name=prompt]').value"), "")
        partial = self.wait_last(lambda b: b["streaming"] and b["text"] and "words" not in b["text"], "a partial answer")
        self.assertEqual(partial["model"], MODEL)
        self.assertEqual(partial["status"], "generating")
        done = self.wait_last(lambda b: not b["streaming"] and "word by word." in b["text"], "the whole answer")
        self.assertIsNone(done["status"])
        self.assertIn("40.0 tok/s", self.js(f"return document.querySelector('[data-chat-id=\"{done['id']}\"]').innerText"))
        # The new session is listed and current, titled by the first line.
        self.wait_js("return document.querySelector('[data-session-id][aria-current=true]')?.innerText.trim() !== ''",
                     "the new session in the list")

        # Regenerate: a second version in place.
        self.ollama.replies.append(words("A second, different answer.", 0.05))
        self.click_in_last("Regenerate")
        second = self.wait_last(lambda b: "different answer." in b["text"] and not b["streaming"], "the regenerated answer")
        self.assertEqual(second["versions"], "2 / 2")
        self.assertNotEqual(second["id"], done["id"])

        # Back to the first version and forward again.
        self.click_in_last("Previous version")
        back = self.wait_last(lambda b: b["versions"] == "1 / 2" and not b["formatting"], "the first version")
        self.assertIn("word by word.", back["text"])
        self.click_in_last("Next version")
        self.wait_last(lambda b: b["versions"] == "2 / 2" and "different answer." in b["text"], "the second version")

        # Stop: the answer shows at once, and for good, that it did not complete.
        self.ollama.replies.append(words("this answer goes on and on " * 20, 0.2))
        self.type_prompt("Keep talking")
        self.wait_last(lambda b: b["streaming"] and "goes on" in b["text"], "the long answer streaming")
        self.click_css('[aria-label="Stop generation"]')
        stopped = self.wait_last(lambda b: b["status"] == "not completed", "the stopped answer", 5)
        time.sleep(1)
        self.assertEqual(self.last_bubble()["status"], "not completed")
        self.assertEqual(self.last_bubble()["id"], stopped["id"])

        # A follow-up hangs under the stopped answer and is answered.
        self.ollama.replies.append(words("Follow-up answered.", 0.05))
        self.type_prompt("And now?")
        self.wait_last(lambda b: "Follow-up answered." in b["text"] and b["status"] is None, "the follow-up answer")
        branch = self.current_branch()
        self.assertEqual([c["role"] for c in branch], ["user", "assistant", "user", "assistant", "user", "assistant"])
        self.assertEqual(branch[4]["parentId"], stopped["id"])
        self.assertFalse(branch[3]["completed"])
        self.assertEqual([m["role"] for m in self.ollama.requests[-1]["messages"]][-1], "user")

    def test_two_sessions_stream_side_by_side_and_each_is_stopped_on_its_own(self):
        # Session A asks a slow model; B is opened and answered meanwhile; A is stopped from A.
        self.click_css('[aria-label="New session"]')
        self.ollama.replies.append(words("session A keeps talking slowly " * 30, 0.25))
        self.ollama.replies.append(words("B has its answer at once.", 0.02))
        self.type_prompt("Question for A")
        self.wait_last(lambda b: b["streaming"] and "slowly" in b["text"], "A's answer streaming")
        a = self.js("return Number(document.querySelector('[data-session-id][aria-current=true]').dataset.sessionId)")
        marked = "return !!document.querySelector('[data-session-id=\"' + arguments[0] + '\"] [data-part=generating]')"
        self.assertTrue(self.js(marked, str(a)))

        # B: a new chat offers Send, not Stop, while A goes on.
        self.click_css('[aria-label="New session"]')
        self.wait_js("return !document.querySelector('button[aria-label=\"Stop generation\"]')", "Send in B")
        self.type_prompt("Question for B")
        self.wait_last(lambda b: "at once." in b["text"] and b["status"] is None and not b["streaming"], "B's answer")
        b = self.js("return Number(document.querySelector('[data-session-id][aria-current=true]').dataset.sessionId)")
        self.assertNotEqual(a, b)
        self.assertFalse(self.js(marked, str(b)))
        self.assertTrue(self.js(marked, str(a)), "A's row lost its mark while A streams")
        self.assertEqual(self.js("return document.querySelector('button[aria-label=\"Stop generation\"]')"), None)

        # Back in A: its answer is still streaming, and its Stop ends it.
        self.open_session(a)
        self.wait_last(lambda b: b["streaming"] and "slowly" in b["text"], "A's answer still streaming")
        self.click_css('[aria-label="Stop generation"]')
        # Its text as shown once the stopped answer's last words are formatted too.
        stopped = self.wait_last(lambda b: b["status"] == "not completed" and not b["formatting"],
                                 "A's stopped answer", 5)
        self.wait_js(f"return !document.querySelector('[data-session-id=\"{a}\"] [data-part=generating]')",
                     "A's mark gone")

        # Both are stored as they ended: A's answer partial and not completed, B's whole.
        def last_stored(session):
            r = self.driver.invoke("get_current_branch", {"sessionId": session})
            self.assertIn("ok", r, r)
            return r["ok"][-1]
        stored_a = wait_until(lambda: (lambda c: c if "slowly" in c["content"] else None)(last_stored(a)), 10,
                              "A's partial answer saved")
        self.assertEqual(stored_a["id"], stopped["id"])
        self.assertFalse(stored_a["completed"])
        self.assertLess(len(stored_a["content"]), len("session A keeps talking slowly " * 30) - 30)
        self.assertTrue(stored_a["content"].startswith(stopped["text"][:60]), (stored_a["content"], stopped["text"]))
        stored_b = last_stored(b)
        self.assertTrue(stored_b["completed"])
        self.assertEqual(stored_b["content"].strip(), "B has its answer at once.")
        # B shows its answer whole when opened again.
        self.open_session(b)
        self.wait_last(lambda c: "at once." in c["text"] and c["status"] is None, "B's answer shown again")

    def test_an_error_mid_stream_shows_in_its_bubble_and_the_next_prompt_is_answered(self):
        self.click_css('[aria-label="New session"]')
        self.ollama.replies.append([("text", "Half an", 0.05), ("error", "the model ran out of memory")])
        self.type_prompt("Try hard")
        failed = self.wait_last(lambda b: b["failure"] and not b["formatting"], "the failure in the bubble")
        self.assertIn("the model ran out of memory", failed["failure"])
        self.assertEqual(failed["status"], "not completed")
        self.assertIn("Half an", failed["text"])
        self.assertTrue(any("the model ran out of memory" in t for t in self.toasts()))
        # The call's end does not make it look complete.
        time.sleep(1)
        self.assertEqual(self.last_bubble()["status"], "not completed")

        self.ollama.replies.append(words("Recovered fine.", 0.02))
        self.type_prompt("Again")
        self.wait_last(lambda b: "Recovered fine." in b["text"] and b["status"] is None, "the next answer")

    def test_a_thinking_models_mixed_and_final_chunks_lose_no_answer_text(self):
        # A real server sends the end of the thinking and the first answer text in one chunk, and
        # the completion's last text on its final chunk.
        self.click_css('[aria-label="New session"]')
        self.ollama.replies.append([
            ("message", {"content": "", "thinking": "Weighing it up."}, False),
            ("message", {"content": "MIXED-START the answer", "thinking": " Done."}, False),
            ("message", {"content": " goes on"}, False),
            ("message", {"content": " and MIXED-END."}, True),
        ])
        self.type_prompt("Think first")
        whole = "MIXED-START the answer goes on and MIXED-END."
        shown = self.wait_last(lambda b: "MIXED-END." in b["text"] and not b["streaming"] and not b["formatting"],
                               "the whole answer")
        self.assertIn(whole, shown["text"])
        branch = self.current_branch()
        self.assertEqual(branch[-1]["content"], whole)
        self.assertEqual(branch[-1]["thoughts"], "Weighing it up. Done.")
        # One request, with no "format" key for the server to take as set.
        self.assertNotIn("format", self.ollama.requests[-1])

    def test_the_open_thoughts_heading_hides_the_text_that_scrolls_under_it(self):
        self.click_css('[aria-label="New session"]')
        line = "A thought that runs across the whole width of the box, and on past its middle, twice over. "
        self.ollama.replies.append([
            ("message", {"content": "", "thinking": "\n\n".join(f"{n}. {line * 2}" for n in range(40))}, False),
            ("message", {"content": "Done."}, True),
        ])
        self.type_prompt("Think it over")
        last = self.wait_last(lambda b: b["text"] == "Done." and not b["streaming"], "the answer")["id"]
        panel = f'[data-chat-id="{last}"] [data-part=thoughts]'
        self.click_css(f"{panel} button")
        self.wait_js(f"return !!document.querySelector('{panel} .thoughts-open .markdown-block')", "the thoughts")
        self.addCleanup(lambda: self.js("document.body.classList.remove('dark')"))
        for dark in (False, True):
            with self.subTest(dark=dark):
                # The box's top scrolled well above the view's: its heading sticks there, over the
                # thoughts.
                place = self.js(
                    f"document.body.classList.toggle('dark', {json.dumps(dark)});"
                    f"const panel = document.querySelector('{panel}');"
                    "let scroller = panel.parentElement;"
                    "while (getComputedStyle(scroller).overflowY !== 'auto') scroller = scroller.parentElement;"
                    "scroller.scrollTop += panel.getBoundingClientRect().top - scroller.getBoundingClientRect().top"
                    " + 300;"
                    "const head = panel.firstElementChild, status = head.firstElementChild.getBoundingClientRect(),"
                    " button = head.lastElementChild.getBoundingClientRect(), r = head.getBoundingClientRect(),"
                    " box = panel.getBoundingClientRect();"
                    "return {stuck: Math.round(r.top - scroller.getBoundingClientRect().top),"
                    " x: Math.ceil(status.right) + 4, w: Math.floor(button.left - status.right) - 8,"
                    " y: Math.ceil(r.top) + 2, h: Math.floor(r.height) - 4,"
                    " padX: Math.floor(box.right) - 6, padY: Math.round(r.bottom) + 40};")
                self.assertEqual(place["stuck"], 0, place)
                self.assertGreater(place["w"], 100, place)
                self.js("return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done())))")
                time.sleep(0.3)
                # Between the status and the button the heading shows its own colour alone, no text
                # under it, and it is the box's colour (its right padding, beside the thoughts).
                rows = screen_rgb(self.xvfb.display, place["x"], place["y"], place["w"], place["h"])
                colours = {px for row in rows for px in row}
                self.assertEqual(len(colours), 1, f"{len(colours)} colours in the heading: the thoughts show through")
                box = screen_rgb(self.xvfb.display, place["padX"], place["padY"], 1, 1)[0][0]
                heading = colours.pop()
                self.assertLessEqual(max(abs(a - b) for a, b in zip(heading, box)), 2,
                                     f"the heading is {heading}, the box {box}")

    def test_the_bar_of_an_answer_not_begun_moves_in_both_colour_modes(self):
        self.click_css('[aria-label="New session"]')
        self.addCleanup(lambda: self.js("document.body.classList.remove('dark')"))
        for dark in (False, True):
            with self.subTest(dark=dark):
                self.js(f"document.body.classList.toggle('dark', {json.dumps(dark)})")
                # The model is loading: no text comes for a while.
                self.ollama.replies.append([("chunk", "Late.", 4), ("done",)])
                self.type_prompt("Anyone there?")
                place = ("const b = document.querySelector('[data-chat-id] [role=progressbar]');"
                         "if (!b) return null; const r = b.getBoundingClientRect();"
                         "return [r.x, r.y + r.height / 2, r.width].map(Math.round);")
                wait_until(lambda: self.js(place), 10, "the progress bar")
                # Its moving stripe stands out from its track at some moment of its run.
                contrast = 0
                for _ in range(8):
                    bar = self.js(place)
                    row = [sum(px) / 3 for px in screen_rgb(self.xvfb.display, bar[0], bar[1], bar[2], 1)[0]]
                    contrast = max(contrast, max(row) - min(row))
                    time.sleep(0.15)
                self.assertGreater(contrast, 100, "the stripe hardly shows on its track")
                self.wait_last(lambda b: b["text"] == "Late." and not b["streaming"], "the answer")

    def xdotool(self, *args):
        """xdotool against the program's X screen."""
        return subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=f":{self.xvfb.display}"),
                              capture_output=True, text=True, check=True, timeout=10).stdout

    def point_at(self, css, left="r.width / 2"):
        """The window and the place in it of the first element of `css`: `left` (of its box `r`) in
        from its left edge, in the middle of its height."""
        x, y = self.js(f"const r = document.querySelector({json.dumps(css)}).getBoundingClientRect();"
                       f"return [Math.round(r.left + {left}), Math.round(r.top + r.height / 2)]")
        return self.xdotool("search", "--onlyvisible", "--name", "^Corvala$").split()[0], x, y

    def press(self, css):
        """A press of the left button in the middle of the first element of `css`, through the X
        server, the pointer first moved there as a person's hand moves it."""
        window, x, y = self.point_at(css)
        self.xdotool("mousemove", "--window", window, x, y)
        time.sleep(0.4)
        self.xdotool("click", 1)

    def test_a_toast_s_retry_takes_a_press_and_opens_the_session_the_busy_database_kept_shut(self):
        for prompt in ("First", "Second"):
            self.click_css('[aria-label="New session"]')
            self.type_prompt(prompt)
            self.wait_last(lambda b: b["text"] and not b["streaming"], "the answer")
        other = self.js("return document.querySelector('[data-session-id]:not([aria-current=true])').dataset.sessionId")
        db = sqlite3.connect(os.path.join(self.dirs.data, "corvala", "data.sqlite"), isolation_level=None)
        try:
            db.execute("BEGIN EXCLUSIVE")
            self.click_css(f'[data-session-id="{other}"] [data-part=title]')
            wait_until(lambda: any("could not be opened" in t for t in self.toasts()) or None, 30, "the toast")
        finally:
            db.close()
        # The hand on the toast, as on any button: the press reaches Retry, not what lies under it.
        self.press("[data-sonner-toast] [data-button]")
        self.wait_js(f"return document.querySelector('[data-session-id=\"{other}\"]')"
                     "?.getAttribute('aria-current') === 'true'", "the session opened by Retry", 15)
        wait_until(lambda: not any("could not be opened" in t for t in self.toasts()) or None, 5, "the toast gone")

    def test_text_beyond_ascii_streams_and_reads_back_unchanged(self):
        self.click_css('[aria-label="New session"]')
        answer = "Caf\u00e9 \u2014 na\u00efve \u4e2d\u6587 \U0001F600 \u00bd done."
        self.ollama.replies.append(words(answer, 0.02))
        self.type_prompt("Say something wide")
        streamed = self.wait_last(lambda b: "done." in b["text"] and b["status"] is None and not b["formatting"],
                                  "the answer")
        self.assertEqual(streamed["text"], answer)
        # The back end's replies carry it as escapes; the page reads the same text.
        branch = self.current_branch()
        self.assertEqual(branch[-1]["content"].strip(), answer)
        sid = branch[-1]["sessionId"]
        self.reload()
        self.click_css(f'[data-session-id="{sid}"] [data-part="title"]')
        shown = self.wait_last(lambda b: "done." in b["text"] and b["id"] == branch[-1]["id"] and not b["formatting"],
                               "the answer read again")
        self.assertEqual(shown["text"], answer)

    def web_process_maps(self):
        """The memory map of the window's web process."""
        pid = web_process(self.driver.proc.pid)
        if pid is None:
            return ""
        with open(f"/proc/{pid}/maps") as f:
            return f.read()

    def test_the_web_process_runs_in_its_sandbox(self):
        # Where bubblewrap cannot run, the program says why once and goes on without the sandbox.
        log = self.driver.log_text()
        if "runs without its sandbox" in log:
            self.skipTest(next(line for line in log.splitlines() if "runs without its sandbox" in line))
        pid = web_process(self.driver.proc.pid)
        self.assertIsNotNone(pid)
        program = next(p for p in descendants(self.driver.proc.pid) if p != pid and os.path.exists(f"/proc/{p}/exe")
                       and os.readlink(f"/proc/{p}/exe") == self.binary)
        self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{program}/ns/mnt"))
        # The program's database and settings are not in its view of the file system (bubblewrap
        # may make empty folders on the way to what it binds).
        for f in (os.path.join(self.dirs.data, "corvala", "data.sqlite"),
                  os.path.join(self.dirs.config, "corvala", "default.settings.toml")):
            self.assertTrue(os.path.isfile(f))
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{f}"), f)

    def test_a_reply_of_megabytes_arrives_whole(self):
        # Above a megabyte, a reply reaches the page as a file through the page extension, when
        # the program has it beside itself (the sanitized build has not); above two million
        # characters its text is parsed after the next frame.
        paragraphs = [f"Paragraph {i}: caf\u00e9 \u2014 \u4e2d " + "lorem ipsum dolor sit amet " * 80
                      for i in range(1000)]
        self.ollama.replies.append([("text", p + "\n\n", 0) for p in paragraphs] + [("done",)])
        self.click_css('[aria-label="New session"]')
        self.type_prompt("A long one, please")
        self.wait_last(lambda b: b["text"].startswith("Paragraph 0") and b["status"] is None and not b["streaming"],
                       "the long answer", 60)
        branch = self.current_branch()
        expected = "".join(p + "\n\n " for p in paragraphs)
        self.assertGreater(len(json.dumps(branch)), 2_000_000)
        self.assertEqual(branch[-1]["content"], expected)
        self.assertEqual([c["role"] for c in branch], ["user", "assistant"])
        extension = os.path.join(os.path.dirname(os.path.abspath(self.binary)), "web-extensions", "libcorvala_page.so")
        self.assertEqual("libcorvala_page.so" in self.web_process_maps(), os.path.exists(extension))
        # With the extension loaded, the bridge took its function before any page script could.
        self.assertEqual(self.js("return typeof window.__CORVALA_TAKE__"), "undefined")

    def test_a_session_whose_model_is_gone_says_so_and_names_it_on_its_answer(self):
        r = self.driver.invoke("create_session", {"currentModel": "gone:1b", "title": "Old model", "mode": "normal"})
        self.assertIn("ok", r, r)
        sid = r["ok"]["id"]
        self.driver.cmd("POST", "/url", {"url": "corvala://localhost/"})
        self.click_css(f'[data-session-id="{sid}"]')
        self.wait_js("return document.querySelector('[data-part=missing-model]')?.textContent.includes("
                     "'gone:1b is not on the Ollama server')", "the picker naming the missing model")
        self.ollama.replies.append([("status", 404, "model \"gone:1b\" not found, try pulling it first")])
        self.type_prompt("Hello?")
        failed = self.wait_last(lambda b: b["failure"], "the failure in the bubble")
        self.assertEqual(failed["model"], "gone:1b")
        self.assertIn("not found", failed["failure"])
        self.assertEqual(self.ollama.requests[-1]["model"], "gone:1b")

    def test_a_bad_image_fails_in_its_box_and_in_words_and_stays_in_the_draft(self):
        self.click_css('[aria-label="New session"]')
        bad = os.path.join(self.dirs.home, "broken.png")
        with open(bad, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n not really a picture")
        self.js("window.__CORVALA__.emit('corvala://drag-drop', {paths: [arguments[0]], position: {x: 10, y: 10}})", bad)
        self.wait_js("return document.querySelectorAll('[data-part=image-box]').length === 1", "the image in the draft")
        self.type_prompt("What is in this picture?")
        self.wait_js("return [...document.querySelectorAll('[data-sonner-toast]')]"
                     ".some(t => t.innerText.includes('The prompt could not be sent.'))", "the failure in words")
        self.assertEqual(self.js("return document.querySelector('textarea[name=prompt]').value"), "What is in this picture?")
        self.assertEqual(self.js("return document.querySelectorAll('[data-part=image-box]').length"), 1)
        self.assertEqual(self.ollama.requests, [])
        self.click_css('[data-part=image-box] [aria-label="Remove image"]')
        self.ollama.replies.append(words("No picture needed.", 0.02))
        self.driver.cmd("POST", f"/element/{next(iter(self.element('textarea[name=prompt]').values()))}/value",
                        {"text": ENTER})
        self.wait_last(lambda b: "No picture needed." in b["text"] and b["status"] is None, "the answer without it")

    def test_a_fast_answer_ends_formatted_as_it_reads_back_and_keeps_what_was_typed_and_clicked(self):
        # A fence and display math that close many chunks after they open, a table and a list.
        answer = "\n\n".join([
            "## Result\n\nThe sum grows as $O(n)$, **linearly**.",
            "```python\ndef total(xs):\n    out = 0\n    for x in xs:\n        out += x\n    return out\n```",
            "$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$",
            "| n | sum |\n|---|---|\n| 3 | 6 |\n| 4 | 10 |",
            "- first\n- second with `code`\n  - nested",
        ] + [f"Paragraph {i} goes on with *some* words and $x_{i}$." for i in range(60)])
        # About a thousand tokens a second.
        self.ollama.replies.append([("chunk", answer[i:i + 4], 0.004) for i in range(0, len(answer), 4)] + [("done",)])
        self.click_css('[aria-label="New session"]')
        self.type_prompt("Format this")
        wrap = ("[...document.querySelectorAll('[data-chat-id]')].at(-1)"
                "?.querySelector('[aria-label=\"Wrap text\"]')")
        self.wait_js(f"return !!({wrap}) && document.querySelector('.assistant-streaming-bubble') !== null",
                     "a code block in the streaming answer")
        self.js(f"{wrap}.click()")
        field = next(iter(self.element("textarea[name=prompt]").values()))
        self.driver.cmd("POST", f"/element/{field}/value", {"text": "typed while it streams"})
        self.assertTrue(self.js("return document.querySelector('.assistant-streaming-bubble') !== null"),
                        "the answer was still streaming")
        done = self.wait_last(lambda b: not b["streaming"] and "Paragraph 59" in b["text"], "the whole answer", 30)
        markdown = (f"[...document.querySelectorAll('[data-chat-id]')].find(b => b.dataset.chatId === '{done['id']}')"
                    "?.querySelector('[data-part=content] .markdown-block')")
        settled = (f"const m = {markdown}; return !!m && !m.querySelector('.markdown-pending > *, .math-pending') && "
                   "m.querySelectorAll('math').length === 62 && !!m.querySelector('.code-block pre[style*=background]')")
        self.wait_js(settled, "the answer formatted, its code highlighted", 20)
        self.assertEqual(self.js("return document.querySelector('textarea[name=prompt]').value"),
                         "typed while it streams")
        self.assertEqual(self.js(f"return {wrap}.getAttribute('aria-pressed')"), "true")
        self.js(f"{wrap}.click()")
        self.wait_js(f"return {wrap}.getAttribute('aria-pressed') === 'false'", "wrap off again")
        streamed = self.js(f"return {markdown}.innerHTML")

        # The same answer read back after a reload, formatted in one piece.
        sid = self.js("return Number(document.querySelector('[data-session-id][aria-current=true]')?.dataset.sessionId)")
        self.reload()
        self.click_css(f'[data-session-id="{sid}"] [data-part="title"]')
        self.wait_js(settled, "the answer read back, formatted", 20)
        self.assertEqual(self.js(f"return {markdown}.innerHTML"), streamed)
        self.assertEqual(self.current_branch()[-1]["content"], answer)

    def test_a_long_prompt_is_edited_in_a_field_as_wide_as_its_bubble_that_shows_it_whole(self):
        prompt = " ".join(f"Sentence {i} of a prompt long enough to wrap over several lines." for i in range(8))
        self.ollama.replies.append(words("Noted.", 0.01))
        self.click_css('[aria-label="New session"]')
        self.type_prompt(prompt)
        self.wait_last(lambda b: not b["streaming"] and "Noted." in b["text"], "the answer")
        asked = "[...document.querySelectorAll('[data-chat-id]')].at(-2)"
        shown = self.js(f"return {asked}.querySelector('[data-part=content]').getBoundingClientRect().width")
        self.click_css(f'[data-chat-id="{self.bubbles()[-2]["id"]}"] [aria-label="Edit"]')
        self.wait_js(f"return document.activeElement === {asked}.querySelector('[data-part=edit-form] textarea')",
                     "the edit field focused")
        field = self.js(f"const f = {asked}.querySelector('[data-part=edit-form] textarea');"
                        "return {width: f.parentElement.getBoundingClientRect().width, client: f.clientHeight,"
                        " scroll: f.scrollHeight, value: f.value};")
        self.assertEqual(field["value"], prompt)
        self.assertGreaterEqual(field["width"], shown)
        self.assertLessEqual(field["scroll"], field["client"] + 1, "the whole prompt in view, no inner scrolling")
        self.click_css('[data-part=edit-form] [aria-label="Cancel"]')
        self.wait_js("return !document.querySelector('[data-part=edit-form]')", "the edit form closed")

    def test_a_quoted_selection_gives_each_formula_as_its_source(self):
        answer = "Grows as $O(n \\log n)$ at most.\n\n$$\nx^2\n$$\n\nAfter $y$ the end."
        self.ollama.replies.append([("chunk", answer, 0.01), ("done",)])
        self.click_css('[aria-label="New session"]')
        self.type_prompt("Some math")
        done = self.wait_last(lambda b: not b["streaming"] and "the end" in b["text"], "the answer")
        content = f"document.querySelector('[data-chat-id=\"{done['id']}\"] [data-part=content]')"
        self.wait_js(f"return {content}.querySelectorAll('math').length === 3", "the formulas rendered")
        # The whole answer selected, then Add follow-up from its context menu.
        self.js(f"const c = {content}, r = document.createRange(); r.selectNodeContents(c.querySelector('.markdown-block'));"
                "getSelection().removeAllRanges(); getSelection().addRange(r);"
                "c.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));"
                "c.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 200, clientY: 200}));")
        self.click_css("[role=menuitem]")
        quoted = self.js("return document.querySelector('textarea[name=prompt]').value")
        self.assertTrue(quoted.startswith("> Grows as $O(n \\log n)$ at most.\n> \n> $$x^2$$\n> \n> After $y$ the end.\n"),
                        quoted)

    def test_the_view_follows_a_fast_answer_until_the_user_scrolls_and_a_send_brings_it_back(self):
        self.click_css('[aria-label="New session"]')
        scroller = "document.querySelector('[data-part=chat-view]').parentElement"
        gap = f"const s = {scroller}; return s.scrollHeight - s.scrollTop - s.clientHeight;"
        # Paragraphs of many lines each, arriving faster than the view's updates.
        paragraph = ("line of a long answer\n\n" * 12).strip()
        self.ollama.replies.append([("text", paragraph, 0.08)] * 25 + [("done",)])
        self.type_prompt("Write a lot")
        self.wait_last(lambda b: b["streaming"] and b["text"].count("line of a long answer") > 40, "a long answer", 20)
        self.assertLess(self.js(gap), 150)
        self.wait_last(lambda b: not b["streaming"], "the end of the answer", 20)
        self.assertLess(self.js(gap), 150)

        # The user turns the wheel up during the next answer, a notch at a time, each less than "near
        # the bottom" and with updates between them: the view stays where the user put it.
        self.ollama.replies.append([("text", paragraph, 0.15)] * 20 + [("done",)])
        self.type_prompt("More")
        self.wait_last(lambda b: b["streaming"] and b["text"], "the next answer streaming", 20)
        notch = {"type": "scroll", "x": 640, "y": 400, "deltaX": 0, "deltaY": -60, "origin": "viewport"}
        pause = {"type": "pause", "duration": 250}
        self.driver.cmd("POST", "/actions", {"actions": [{
            "type": "wheel", "id": "wheel", "actions": [notch, pause, notch, pause, notch, pause, notch]}]})
        self.wait_js("return !!document.querySelector('button')?.closest('main') && "
                     "[...document.querySelectorAll('button')].some(b => b.textContent.includes('Jump to latest'))",
                     "Jump to latest")
        top = self.js(f"return {scroller}.scrollTop")
        time.sleep(1)
        self.assertLessEqual(abs(self.js(f"return {scroller}.scrollTop") - top), 2)
        self.wait_last(lambda b: not b["streaming"], "the end of the answer", 30)

        # Sending brings the view down to the new prompt.
        self.ollama.replies.append(words("Short.", 0.02))
        self.type_prompt("Thanks")
        self.wait_last(lambda b: "Short." in b["text"] and not b["streaming"], "the short answer")
        wait_until(lambda: self.js(gap) < 150, 5, "the view at the bottom")

    def test_switching_versions_at_the_end_leaves_the_switcher_where_it_was(self):
        answer = mixed_answer() * 3
        self.click_css('[aria-label="New session"]')
        # Two versions of the same length: the switcher below each stands at the same place.
        for text in (answer, answer.replace("Step", "Stage")):
            self.ollama.replies.append([("chunk", text[i:i + 200], 0.01) for i in range(0, len(text), 200)]
                                       + [("done",)])
        self.type_prompt("Write a lot")
        self.wait_last(lambda b: b["model"] and b["text"] and not b["streaming"], "the first version", 20)
        self.click_in_last("Regenerate")
        self.wait_last(lambda b: b["versions"] == "2 / 2" and "Stage" in b["text"] and not b["streaming"],
                       "the second version", 20)
        time.sleep(1.5)
        where = ("return Math.round([...document.querySelectorAll('[data-part=versions]')].at(-1)"
                 ".getBoundingClientRect().top)")
        before = self.js(where)
        for label, shown in (("Previous version", "1 / 2"), ("Next version", "2 / 2")):
            self.click_in_last(label)
            self.wait_last(lambda b: b["versions"] == shown and not b["formatting"], shown)
            time.sleep(0.5)
            self.assertAlmostEqual(self.js(where), before, delta=2, msg=label)

    def test_long_words_and_wide_tables_stay_inside_the_conversation(self):
        word = "https://example.org/" + "a" * 400
        columns = 30
        table = ("| " + " | ".join(f"heading{i}" for i in range(columns)) + " |\n|" + "---|" * columns + "\n| "
                 + " | ".join(f"value{i}" for i in range(columns)) + " |\n")
        answer = f"See {word} and `{'b' * 300}`.\n\n{table}\nThe end."
        self.ollama.replies.append([("chunk", answer[i:i + 100], 0.01) for i in range(0, len(answer), 100)]
                                   + [("done",)])
        self.click_css('[aria-label="New session"]')
        self.type_prompt("Look at " + word)
        self.wait_last(lambda b: b["model"] and "The end." in b["text"] and not b["streaming"] and not b["formatting"],
                       "the answer")
        shown = self.js("""
            const scroller = document.querySelector('[data-part=chat-view]').parentElement;
            const outside = [...document.querySelectorAll('[data-part=content]')].flatMap((c) => {
              const right = c.getBoundingClientRect().right;
              return [...c.querySelectorAll('p, a, code, table')]
                .filter((e) => e.getBoundingClientRect().right > right + 1).map((e) => e.tagName);
            });
            const table = document.querySelector('[data-part=content] table');
            return {wider: scroller.scrollWidth - scroller.clientWidth, outside,
                    tableScrolls: table.scrollWidth > table.clientWidth};""")
        # Nothing widens the conversation: the long words break at the edge, the table scrolls on its own.
        self.assertLessEqual(shown["wider"], 0)
        self.assertEqual(shown["outside"], [])
        self.assertTrue(shown["tableScrolls"])

    def right_click_then_keys(self, css, *keys):
        """The right button in the middle of the first element of `css` in the real window, then `keys`
        (to the menu it opens, if any), then Escape."""
        window, x, y = self.point_at(css, "Math.min(8, r.width / 2)")
        self.xdotool("mousemove", "--window", window, x, y, "click", 3)
        time.sleep(0.8)
        self.xdotool("key", *keys)
        time.sleep(1)
        self.xdotool("key", "Escape")

    def test_the_right_button_menu_cannot_reload_the_interface_under_a_streaming_answer(self):
        self.click_css('[aria-label="New session"]')
        self.ollama.replies.append([("text", "word", 0.05)] * 200 + [("done",)])
        self.type_prompt("Write slowly")
        self.wait_last(lambda b: b["streaming"] and b["text"], "the answer streaming")
        self.js("window.__sameDocument = true")
        # Where no text is chosen, the keys take the menu's first entry that can be taken: the web
        # view's own menu has "Reload" there.
        self.right_click_then_keys("[data-part=chat-view]", "Down", "Return")
        self.assertTrue(self.js("return window.__sameDocument === true"), "the interface was loaded again")
        self.assertTrue(self.last_bubble()["streaming"])
        self.click_css('[aria-label="Stop generation"]')
        self.wait_last(lambda b: not b["streaming"], "the stopped answer")

    def test_a_link_s_right_button_menu_opens_it_in_the_browser_and_saves_nothing(self):
        # The system's browser for this profile: a script that notes what it is asked to open.
        opened = os.path.join(self.dirs.home, "opened.txt")
        apps = os.path.join(self.dirs.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "noting-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Noting browser\n"
                    f"Exec=sh -c 'echo \"$1\" >> {opened}' sh %u\nMimeType=x-scheme-handler/http;\n")
        with open(os.path.join(self.dirs.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=noting-browser.desktop\n")
        link = f"{self.ollama.base_url}/api/tags"
        self.click_css('[aria-label="New session"]')
        self.ollama.replies.append(words("Noted."))
        self.type_prompt(f"See {link} here")
        self.wait_last(lambda b: b["model"] and "Noted." in b["text"] and not b["streaming"], "the answer")
        before = {os.path.join(d, f) for d, _, files in os.walk(self.dirs.home) for f in files}
        def browsed():
            if not os.path.exists(opened):
                return False
            with open(opened) as f:
                return link in f.read()
        # "Open Link", the menu's first entry; again if the keys came before the menu.
        for _ in range(3):
            self.right_click_then_keys(f'[data-part=content] a[href="{link}"]', "Down", "Return")
            try:
                wait_until(browsed, 5, "the link in the browser")
                break
            except TimeoutError:
                pass
        self.assertTrue(browsed(), "the link did not reach the browser")
        # The web view's own menu has "Download Linked File" third; what is there now saves nothing.
        self.right_click_then_keys(f'[data-part=content] a[href="{link}"]', "Down", "Down", "Down", "Return")
        time.sleep(1)
        after = {os.path.join(d, f) for d, _, files in os.walk(self.dirs.home) for f in files}
        saved = [f for f in after - before if "tags" in os.path.basename(f)]
        self.assertEqual(saved, [])
        self.assertEqual(self.driver.url(), "corvala://localhost/")

    def test_find_open_on_a_streaming_answer_leaves_the_view_where_the_user_scrolls_it(self):
        self.click_css('[aria-label="New session"]')
        scroller = "document.querySelector('[data-part=chat-view]').parentElement"
        paragraph = ("a line of the long answer\n\n" * 12).strip()
        self.ollama.replies.append([("text", paragraph, 0.1)] * 60 + [("done",)])
        self.type_prompt("Write a lot")
        self.wait_last(lambda b: b["streaming"] and b["text"].count("a line of the long answer") > 40,
                       "a long answer streaming", 20)
        keys = [{"type": "keyDown", "value": CTRL}, {"type": "keyDown", "value": "f"},
                {"type": "keyUp", "value": "f"}, {"type": "keyUp", "value": CTRL}]
        keys += [a for c in "long answer" for a in ({"type": "keyDown", "value": c}, {"type": "keyUp", "value": c})]
        self.driver.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
        self.wait_js("return document.querySelector('input[placeholder=\"Find in conversation\"]')?.value === "
                     "'long answer'", "the query in the find bar")
        # The streaming answer is the match, and the view goes to it once; then the user scrolls.
        time.sleep(1)
        notch = {"type": "scroll", "x": 640, "y": 400, "deltaX": 0, "deltaY": -120, "origin": "viewport"}
        self.driver.cmd("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [notch] * 3}]})
        time.sleep(0.8)
        top = self.js(f"return {scroller}.scrollTop")
        time.sleep(1.5)
        self.assertTrue(self.last_bubble()["streaming"])
        self.assertLessEqual(abs(self.js(f"return {scroller}.scrollTop") - top), 2)
        self.click_css('[aria-label="Stop generation"]')
        self.wait_last(lambda b: not b["streaming"], "the stopped answer")

    def test_the_end_of_a_followed_answer_lands_in_view_above_the_prompt(self):
        # The last block formatted (a code block, math) and the footer come with the end.
        answer = mixed_answer()
        self.ollama.replies.append([("chunk", answer[i:i + 4], 0.02) for i in range(0, len(answer), 4)] + [("done",)])
        self.click_css('[aria-label="New session"]')
        self.type_prompt("Explain")
        self.wait_last(lambda b: b["streaming"], "the answer streaming", 20)
        self.wait_last(lambda b: not b["streaming"], "the end of the answer", 30)
        below = ("const b = [...document.querySelectorAll('[data-chat-id]')].at(-1).getBoundingClientRect();"
                 " const f = document.querySelector('textarea[name=prompt]').closest('form').getBoundingClientRect();"
                 " return Math.round(b.bottom - f.top);")
        # Settled, the answer's last line and footer show above the prompt form.
        time.sleep(1.5)
        self.assertLessEqual(self.js(below), 0)

    def test_a_view_at_the_bottom_stays_there_when_the_window_or_the_prompt_changes_size(self):
        answer = mixed_answer()
        self.click_css('[aria-label="New session"]')
        # Turns enough for rows above the view to be windowed away, of text whose height the view
        # can only estimate until it is laid out.
        for turn in range(6):
            self.ollama.replies.append([("chunk", answer[i:i + 200], 0.01) for i in range(0, len(answer), 200)]
                                       + [("done",)])
            self.type_prompt(f"Write a lot, part {turn}")
            self.wait_last(lambda b: f"part {turn}" not in b["text"] and b["text"] and not b["streaming"],
                           "the end of the answer", 20)
        below = ("const b = [...document.querySelectorAll('[data-chat-id]')].at(-1).getBoundingClientRect();"
                 " const f = document.querySelector('textarea[name=prompt]').closest('form').getBoundingClientRect();"
                 " return Math.round(b.bottom - f.top);")
        wait_until(lambda: self.js(below) <= 0, 5, "the answer's end above the prompt")
        # The end has settled in: what follows is the layout's alone.
        time.sleep(1.5)
        rect = self.driver.cmd("GET", "/window/rect")
        try:
            # Narrower, the text above wraps to more lines; wider, to fewer: the end stays in view.
            for width in (rect["width"] // 2, rect["width"]):
                self.driver.cmd("POST", "/window/rect", {"width": width, "height": rect["height"]})
                wait_until(lambda: self.js("return innerWidth") == width, 5, f"the window {width} wide")
                time.sleep(1)
                self.assertLessEqual(self.js(below), 0, f"{width} px wide")
            # Lines typed make the prompt grow over the conversation: its end goes up with it.
            el = self.element("textarea[name=prompt]")
            eid = next(iter(el.values()))
            shift_enter = [{"type": "keyDown", "value": SHIFT}, {"type": "keyDown", "value": ENTER},
                           {"type": "keyUp", "value": ENTER}, {"type": "keyUp", "value": SHIFT}]
            for line in range(8):
                if line:
                    self.driver.cmd("POST", "/actions", {"actions": [
                        {"type": "key", "id": "keyboard", "actions": shift_enter}]})
                self.driver.cmd("POST", f"/element/{eid}/value", {"text": "a line"})
            self.assertEqual(self.js("return document.querySelector('textarea[name=prompt]').value"),
                             "\n".join(["a line"] * 8))
            time.sleep(1)
            self.assertLessEqual(self.js(below), 0, "a prompt of eight lines")
        finally:
            self.driver.cmd("POST", "/window/rect", {"width": rect["width"], "height": rect["height"]})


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
