"""End-to-end tests of what the chat shows and takes in the real window: pasting a screenshot
from the X clipboard, images that cannot be read, links in chat text, prompts as typed, the
keyboard on the session list, copying, and the Stop button; and, in the renderer a desktop user
gets, the prompt field's placeholder as painted.

    python3 chat_input_test.py --binary path/to/corvala [unittest arguments]
"""

import argparse
import json
import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clipboard import ClipboardOwner, have_xclip, screenshot_png  # noqa: E402
import models_settings_test as screens  # noqa: E402  (not its test class by name: unittest would run it)
from webdriver import WindowCase, screen_rgb, wait_until  # noqa: E402


CTRL, SHIFT, ENTER, TAB = "\ue009", "\ue008", "\ue007", "\ue004"
LAST_BUBBLE = "[...document.querySelectorAll('[data-chat-id]')].at(-1)"


def install_fake_browser(dirs, log):
    """The system's handler of web, mail and telephone links: a script that notes each address."""
    script = os.path.join(dirs.home, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, stat.S_IRWXU)
    apps = os.path.join(dirs.data, "applications")
    os.makedirs(apps, exist_ok=True)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}\n")
    with open(os.path.join(dirs.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=fake-browser.desktop\n" for s in schemes))


class ChatInput(WindowCase):
    """One running program for all tests; each test starts on the entry page with a new chat."""

    # The page helpers of the screens suite.
    reload, js, wait_js, element, _find, click_css, invoke_ok = (
        screens.Screens.reload, screens.Screens.js, screens.Screens.wait_js, screens.Screens.element,
        screens.Screens._find, screens.Screens.click_css, screens.Screens.invoke_ok)

    @classmethod
    def start_server(cls):
        cls.ollama = screens.FakeOllama()
        cls.opened = os.path.join(cls.dirs.home, "opened.txt")
        install_fake_browser(cls.dirs, cls.opened)
        return cls.ollama

    @classmethod
    def settings(cls, base_url):
        return f'[appearance]\ncolor-mode = "light"\n\n[ollama]\nuri = "{base_url}"\n'

    def setUp(self):
        self.ollama.state.update(chat_text=None, chat_delay=0)
        self.reload()
        self.element('textarea[name="prompt"]')

    # ---- helpers ----

    def keys(self, *values):
        """Presses keys as a user does: each value is a key, held ones released at the end."""
        down = [{"type": "keyDown", "value": v} for v in values]
        up = [{"type": "keyUp", "value": v} for v in reversed(values)]
        self.driver.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})

    def type_prompt(self, *lines):
        """Types the lines into the prompt, Shift+Enter between them."""
        el = self.element('textarea[name="prompt"]')
        eid = next(iter(el.values()))
        self.driver.click(el)
        for i, line in enumerate(lines):
            if i:
                self.keys(SHIFT, ENTER)
            self.driver.cmd("POST", f"/element/{eid}/value", {"text": line})

    def send(self, *lines):
        """Types a prompt and sends it with Enter; waits for the answer to be complete."""
        before = self.js("return document.querySelectorAll('[data-chat-id]').length")
        self.type_prompt(*lines)
        self.keys(ENTER)
        self.wait_js(f"return document.querySelectorAll('[data-chat-id]').length >= {before + 2} && "
                     "[...document.querySelectorAll('[data-part=status]')].length === 0", "the answer", 20)

    def toasts(self):
        return self.js("return [...document.querySelectorAll('[data-sonner-toast]')].map(t => t.textContent)")

    def image_boxes(self):
        """Per box of the draft: the thumbnail's natural size, 'broken' with its tooltip, or 'loading'."""
        return self.js(
            "return [...document.querySelectorAll('[data-part=image-box]')].map(b => {"
            "  const img = b.querySelector('img'); const broken = b.querySelector('[data-part=broken-image]');"
            "  if (img) return img.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight] : 'loading';"
            "  return broken ? ['broken', broken.title] : 'loading'; })")

    def paste(self):
        self.keys(CTRL, "v")

    # ---- images ----

    @unittest.skipUnless(have_xclip(), "xclip puts the text on the X clipboard")
    def test_a_pasted_log_is_sent_and_shown_as_typed_and_the_answer_after_it_is_formatted(self):
        # A log of many lines with brackets: formatted as Markdown, it held the formatter for
        # seconds to a minute, and the answer after it stayed unformatted meanwhile.
        log = "".join(f"2026-12-18T03:{i % 60:02d}:00Z INFO worker[{i % 17}] batch [{i}] *done* path=/var/{i}.bin\n"
                      for i in range(1500)).rstrip("\n")
        self.ollama.state.update(chat_text="## Summary\n\nThe log shows **1500** batches.")
        owner = ClipboardOwner(self.xvfb.display, log.encode(), "UTF8_STRING")
        try:
            self.driver.click(self.element('textarea[name="prompt"]'))
            self.paste()
            self.wait_js(f"return document.querySelector('textarea[name=prompt]').value.length === {len(log)}",
                         "the pasted log in the field", 30)
        finally:
            owner.stop()
        shown, cap = self.js("const f = document.querySelector('textarea[name=prompt]');"
                             "return [f.clientHeight, parseFloat(getComputedStyle(f).maxHeight)];")
        self.assertAlmostEqual(shown, cap, delta=1, msg="the field at its greatest height")
        self.keys(ENTER)
        self.wait_js("const b = [...document.querySelectorAll('[data-chat-id]')].at(-1);"
                     "return !!b && !!b.querySelector('h2') && !b.querySelector('[data-formatting], .markdown-pending')",
                     "the answer formatted", 30)
        prompt = self.js("const c = document.querySelector('[data-chat-id] [data-part=content] .markdown-block');"
                         "return {text: c.querySelector('.plain-text')?.textContent, plain: c.querySelectorAll('.plain-text').length,"
                         " marks: c.querySelectorAll('em, a').length};")
        self.assertEqual(prompt, {"text": log, "plain": 1, "marks": 0})
        self.assertEqual(self.toasts(), [])

    @unittest.skipUnless(have_xclip(), "xclip puts the image on the X clipboard")
    def test_pasting_a_screenshot_attaches_it_and_a_text_paste_stays_text(self):
        owner = ClipboardOwner(self.xvfb.display, screenshot_png(1920, 1080), "image/png")
        try:
            self.driver.click(self.element('textarea[name="prompt"]'))
            # Twice: a second large transfer right after the first must arrive whole too.
            for n in (1, 2):
                self.paste()
                wait_until(lambda: self.image_boxes() == [[200, 113]] * n, 15, f"pasted image {n}")
        finally:
            owner.stop()
        self.assertEqual(self.js("return document.querySelector('textarea[name=prompt]').value"), "")

        owner = ClipboardOwner(self.xvfb.display, "plain words".encode(), "UTF8_STRING")
        try:
            self.paste()
            self.wait_js("return document.querySelector('textarea[name=prompt]').value === 'plain words'", "pasted text")
        finally:
            owner.stop()
        # An empty clipboard: nothing to paste, nothing to say.
        self.paste()
        time.sleep(0.5)
        self.assertEqual(len(self.image_boxes()), 2)
        self.assertEqual(self.toasts(), [])

        self.keys(ENTER)
        self.wait_js("return document.querySelectorAll('[data-chat-id] [data-part=images] img').length === 2",
                     "the stored images in the prompt's bubble", 20)
        user = self.js("return document.querySelector('[data-chat-id]').dataset.chatId")
        stored = self.invoke_ok("get_images_by_chat_id", {"chatId": int(user)})
        self.assertEqual([image["mime"] for image in stored], ["image/png", "image/png"])

    def test_an_image_that_cannot_be_read_stays_in_its_box(self):
        self.send("before the images")
        folder = os.path.join(self.dirs.home, "pictures")
        os.makedirs(folder, exist_ok=True)
        files = {"corrupt.png": os.urandom(4096), "photo.heif": screenshot_png(64, 64),
                 "camera.png": screenshot_png(4000, 3000)}
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        # Whatever happens next must neither replace the page nor rebuild the conversation.
        self.js("window.__pageLost = false; document.querySelector('[data-chat-id]').__kept = true;"
                "new MutationObserver(() => { if (document.body.textContent.includes('Loading page...'))"
                " window.__pageLost = true; }).observe(document.body, {subtree: true, childList: true});")
        self.invoke_ok("plugin:event|emit", {"event": "corvala://drag-drop", "payload": {
            "paths": [os.path.join(folder, name) for name in files], "position": {"x": 10, "y": 10}}})
        wait_until(lambda: "loading" not in self.image_boxes() and len(self.image_boxes()) == 3, 20, "the thumbnails")
        corrupt, heif, camera = self.image_boxes()
        self.assertEqual(corrupt[0], "broken")
        self.assertIn("Png", corrupt[1])
        self.assertEqual(heif[0], "broken")
        self.assertIn("heif", heif[1])
        self.assertEqual(camera, [200, 150])
        self.assertFalse(self.js("return window.__pageLost"))
        self.assertTrue(self.js("return document.querySelector('[data-chat-id]').__kept === true"))
        # The broken ones can be taken out again.
        for _ in range(2):
            self.js("document.querySelector('[data-part=broken-image]').closest('[data-part=image-box]')"
                    ".querySelector('[aria-label=\"Remove image\"]').click()")
        wait_until(lambda: self.image_boxes() == [[200, 150]], 10, "the readable image alone")

    # ---- chat text ----

    def test_links_in_chat_text_never_navigate_the_window(self):
        self.ollama.state["chat_text"] = (
            "See [settings](/settings), [notes](notes/page.html), [the page](https://example.invalid/page) "
            "or [mail](mailto:someone@example.invalid).")
        self.send("links, please")
        links = f"[...{LAST_BUBBLE}.querySelectorAll('[data-part=content] a')]"
        self.wait_js(f"return {links}.length === 4", "the links")
        self.assertEqual(self.js(f"return {links}.map(a => a.getAttribute('href'))"),
                         [None, None, "https://example.invalid/page", "mailto:someone@example.invalid"])
        for text in ["settings", "notes", "the page", "mail"]:
            self.js(f"{links}.find(a => a.textContent === {json.dumps(text)}).setAttribute('data-e2e-link', '1')")
            self.driver.click(self.element("[data-e2e-link]"))
            self.js("document.querySelector('[data-e2e-link]').removeAttribute('data-e2e-link')")
            time.sleep(0.5)
            self.assertEqual(self.driver.url(), "corvala://localhost/", text)
            self.assertEqual(len(self.driver.cmd("GET", "/window/handles")), 1)
            self.assertTrue(self.js(f"return {links}.length === 4"), text)
        def opened():
            if not os.path.exists(self.opened):
                return []
            with open(self.opened) as f:
                return f.read().split()
        wait_until(lambda: len(opened()) == 2, 10, "the outside links in the system's browser")
        self.assertEqual(opened(), ["https://example.invalid/page", "mailto:someone@example.invalid"])

    def test_a_prompt_shows_what_was_typed(self):
        self.send("line one", "line two", "<b>bold?</b> <script>window.__ran = 1</script>", "$\\rule{20000em}{20000em}$")
        self.wait_js("return !document.querySelector('[data-chat-id] .markdown-block[data-formatting]')", "the prompt formatted")
        prompt = self.js(
            "const c = document.querySelector('[data-chat-id] [data-part=content]');"
            "return {breaks: c.querySelectorAll('br').length, text: c.textContent, tags: c.querySelectorAll('b, script').length,"
            " height: c.getBoundingClientRect().height, ran: window.__ran ?? null};")
        self.assertEqual(prompt["breaks"], 3)
        self.assertIn("line one\nline two\n<b>bold?</b> <script>window.__ran = 1</script>", prompt["text"])
        self.assertEqual(prompt["tags"], 0)
        self.assertIsNone(prompt["ran"])
        # The rule is capped: a 20,000 em square would be hundreds of thousands of pixels high.
        self.assertLess(prompt["height"], 1000)

    def test_the_prompt_field_grows_with_its_text_and_shrinks_back(self):
        field = "document.querySelector('textarea[name=\"prompt\"]')"
        # The field's height, and its text's own height (measured here on the field itself).
        size = (f"const f = {field}, shown = f.clientHeight, was = f.style.height; f.style.height = 'auto';"
                "const text = f.scrollHeight; f.style.height = was; return [shown, text, parseFloat(getComputedStyle(f).maxHeight)];")
        one_line, text, _ = self.js(size)
        self.assertEqual(one_line, text)
        self.type_prompt("first", "second", "third")
        three, text, _ = self.js(size)
        self.assertGreater(three, one_line * 1.5)
        self.assertEqual(three, text, "three lines shown whole, no more and no less")
        # A line longer than the field is wide wraps, and the field grows by its wrapped lines.
        self.keys(SHIFT, ENTER)
        prompt = next(iter(self.element('textarea[name="prompt"]').values()))
        self.driver.cmd("POST", f"/element/{prompt}/value", {"text": "word " * 60})
        wrapped, text, _ = self.js(size)
        self.assertGreater(wrapped, three)
        self.assertEqual(wrapped, text)
        # Past its greatest height the field scrolls.
        self.type_prompt(*["more"] * 60)
        tall, text, cap = self.js(size)
        self.assertAlmostEqual(tall, cap, delta=1)
        self.assertGreater(text, tall)
        self.keys(CTRL, "a")
        self.keys("\ue003")  # Backspace
        self.wait_js(f"return {field}.value === '' && {field}.clientHeight === {one_line}", "the field back to one line")

    # ---- keyboard, copying, stopping ----

    def test_session_rows_open_from_the_keyboard(self):
        made = [self.invoke_ok("create_session", {"currentModel": "llama3:8b", "title": f"Keyboard {i}", "mode": "normal"})
                for i in range(2)]
        self.reload()
        newest, older = made[1]["id"], made[0]["id"]
        self.wait_js(f"return !!document.querySelector('[data-session-id=\"{older}\"]')", "the sessions")
        self.js("document.querySelector('[aria-label=\"New session\"]').focus()")
        self.keys(TAB)
        focused = "return document.activeElement.dataset.sessionId"
        self.assertEqual(self.js(focused), str(newest))
        self.keys(ENTER)
        self.wait_js(f"return document.querySelector('[data-session-id=\"{newest}\"]').getAttribute('aria-current') === 'true'",
                     "the newest session opened with Enter")
        self.keys(TAB)  # the row's menu button
        self.keys(TAB)
        self.assertEqual(self.js(focused), str(older))
        self.keys(" ")
        self.wait_js(f"return document.querySelector('[data-session-id=\"{older}\"]').getAttribute('aria-current') === 'true'",
                     "the older session opened with Space")

    def copy_button(self):
        self.js(f"{LAST_BUBBLE}.querySelector('[aria-label=\"Copy Markdown\"]').setAttribute('data-e2e-copy', '1')")
        return self.element("[data-e2e-copy]")

    def test_copy_says_what_happened(self):
        self.ollama.state["chat_text"] = "**copy** me"
        self.send("something to copy")
        self.driver.click(self.copy_button())
        wait_until(lambda: "Successfully copied." in self.toasts(), 10, "the success toast")
        self.js("navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));")
        self.driver.click(self.copy_button())
        wait_until(lambda: "Failed to copy: NotAllowedError: Write permission denied." in self.toasts(), 10,
                   "the failure toast")
        self.assertEqual(self.toasts().count("Successfully copied."), 1)

    def test_stop_icon_shows_in_both_colour_modes(self):
        self.ollama.state["chat_delay"] = 4
        self.type_prompt("take your time")
        self.keys(ENTER)
        self.element("button[aria-label='Stop generation'] svg")
        contrast = ("const b = document.querySelector(\"button[aria-label='Stop generation']\");"
                    "const s = getComputedStyle(b.querySelector('svg'));"
                    "return [s.fill, getComputedStyle(b).backgroundColor, s.visibility, b.querySelector('img') === null];")
        for dark in (False, True):
            self.js(f"document.body.classList.toggle('dark', {json.dumps(dark)})")
            fill, background, visibility, no_img = self.js(contrast)
            self.assertNotEqual(fill, background, f"dark={dark}")
            self.assertNotIn(fill, ["none", "rgba(0, 0, 0, 0)"], f"dark={dark}")
            self.assertEqual(visibility, "visible")
            self.assertTrue(no_img)
        self.js("document.body.classList.toggle('dark', false)")
        self.driver.click(self.element("button[aria-label='Stop generation']"))
        self.wait_js("return !document.querySelector(\"button[aria-label='Stop generation']\")", "the stream stopped", 15)


class Painting(WindowCase):
    """What only shows in the pixels of the renderer a desktop user gets."""

    default_renderer = True
    reload, js, wait_js, element, _find, click_css = ChatInput.reload, ChatInput.js, ChatInput.wait_js, \
        ChatInput.element, ChatInput._find, ChatInput.click_css
    keys, type_prompt, send = ChatInput.keys, ChatInput.type_prompt, ChatInput.send

    @classmethod
    def start_server(cls):
        return screens.FakeOllama()

    @classmethod
    def settings(cls, base_url):
        return f'[appearance]\ncolor-mode = "light"\n\n[ollama]\nuri = "{base_url}"\n'

    def ink(self, selector, skip):
        """Pixels darker than the background in the element's box, `skip` pixels in from its left
        (the caret blinks at the left edge); the window sits at the screen's origin."""
        x, y, w, h = self.js(f"const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();"
                             "return [r.x, r.y, r.width, r.height].map(Math.round);")
        rows = screen_rgb(self.xvfb.display, x + skip, y, w - skip, h)
        return sum(1 for row in rows for px in row if sum(px) < 600)

    def test_the_placeholder_shows_whole_again_when_a_send_empties_the_field(self):
        # The fault showed in windows of the size users have, not at 800x600.
        self.driver.cmd("POST", "/window/rect", {"x": 0, "y": 0, "width": 1200, "height": 850})
        self.reload()
        self.element('textarea[name="prompt"]')
        self.click_css('[aria-label="New session"]')
        field = 'textarea[name="prompt"]'
        # From 30 px in: past the padding and the place of the "Hi" sent below, which is repainted anyway.
        placeholder = wait_until(lambda: self.ink(field, 30) or None, 10, "the placeholder painted")
        self.send("Hi")
        # The emptied field shows its placeholder from end to end, not only where "Hi" was.
        wait_until(lambda: self.ink(field, 30) >= placeholder * 0.9, 5, "the whole placeholder painted again")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    ns, rest = parser.parse_known_args()
    WindowCase.binary = os.path.abspath(ns.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
