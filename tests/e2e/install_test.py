"""The installed program: `cmake --install` into a temporary DESTDIR, the files where a desktop
finds them, a desktop entry that validates, and the installed program started from its place in
the real window, with its page extension.

    python3 install_test.py --build path/to/build [unittest arguments]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chat_test import MODEL, FakeOllama  # noqa: E402
from webdriver import WindowCase, wait_until, web_process  # noqa: E402

BUILD = None
PREFIX = "/usr/local"
APP_ID = "org.corvala.webkitgtk"


def install_tree():
    """Installs the build into a new DESTDIR; its path."""
    dest = tempfile.mkdtemp(prefix="corvala-install-")
    env = dict(os.environ, DESTDIR=dest)
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        shutil.rmtree(dest, True)
        raise RuntimeError(f"cmake --install failed:\n{r.stdout}{r.stderr}")
    return dest


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dest = install_tree()
        cls.root = cls.dest + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, True)

    def test_files_go_where_a_desktop_finds_them(self):
        share = os.path.join(self.root, "share")
        expected = [
            "bin/corvala",
            "lib/corvala/web-extensions/libcorvala_page.so",
            f"share/applications/{APP_ID}.desktop",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        ] + [f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in (32, 128, 256)]
        for rel in expected:
            self.assertTrue(os.path.isfile(os.path.join(self.root, rel)), rel)
        self.assertTrue(os.access(os.path.join(self.root, "bin/corvala"), os.X_OK))
        for s in (32, 128, 256):
            self.assertEqual(png_size(os.path.join(share, f"icons/hicolor/{s}x{s}/apps/{APP_ID}.png")), (s, s))
        with open(os.path.join(share, f"icons/hicolor/scalable/apps/{APP_ID}.svg")) as f:
            self.assertIn("<svg", f.read())

    def test_the_desktop_entry_validates_and_names_the_program_and_icon(self):
        entry = os.path.join(self.root, "share", "applications", f"{APP_ID}.desktop")
        r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.strip(), "", r.stdout)
        with open(entry) as f:
            lines = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(lines["Exec"], "corvala")
        self.assertEqual(lines["Icon"], APP_ID)
        self.assertEqual(lines["Name"], "Corvala")

    def test_the_installed_program_answers_its_command_line(self):
        r = subprocess.run([os.path.join(self.root, "bin", "corvala"), "--version"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("corvala "), r.stdout)


class Installed(WindowCase):
    """The installed program in the real window, away from the build tree."""

    @classmethod
    def setUpClass(cls):
        cls.dest = install_tree()
        cls.binary = cls.dest + PREFIX + "/bin/corvala"
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.dest, True)

    @classmethod
    def start_server(cls):
        cls.ollama = FakeOllama()
        return cls.ollama

    def test_the_page_opens_and_a_large_reply_takes_the_extension(self):
        self.wait_js(f"return document.querySelector('[data-part=resolved-model]')?.textContent === '{MODEL}'",
                     "the model in the chat header", 20)
        # A branch of more than a megabyte: its reply goes through the extension the program
        # found beside its installed place.
        self.ollama.replies.append([("text", "word " * 50_000 + "\n\n", 0)] * 6 + [("done",)])
        r = self.driver.invoke("create_session", {"currentModel": MODEL, "title": None, "mode": "normal"})
        self.assertIn("ok", r, r)
        sid = r["ok"]["id"]
        r = self.driver.invoke("submit_user_prompt", {
            "sessionId": sid, "parentId": None, "prompt": {"text": "long"}, "reuseSiblingImages": False,
            "mode": "normal", "onStream": self.js("return window.__CORVALA__.channel(() => {})")}, timeout=60)
        self.assertIn("ok", r, r)
        branch = wait_until(lambda: (lambda b: b if b.get("ok") and b["ok"][-1]["completed"] else None)(
            self.driver.invoke("get_current_branch", {"sessionId": sid})), 30, "the long answer stored")["ok"]
        self.assertGreater(len(branch[-1]["content"]), 1 << 20)
        pid = web_process(self.driver.proc.pid)
        with open(f"/proc/{pid}/maps") as f:
            maps = f.read()
        self.assertIn(self.dest + PREFIX + "/lib/corvala/web-extensions/libcorvala_page.so", maps)
        self.assertEqual(self.js("return typeof window.__CORVALA_TAKE__"), "undefined")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    ns, rest = parser.parse_known_args()
    BUILD = os.path.abspath(ns.build)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
