"""The X clipboard of a test display: an owner process (xclip) holding an image or a text, and
screenshot-like PNG images to put there."""

import os
import random
import shutil
import struct
import subprocess
import tempfile
import time
import zlib


def screenshot_png(width, height, seed=1):
    """A PNG of the given size (24-bit RGB) that compresses like a screenshot: a light desktop
    with lines of 'text' in a few colours, and a photo (noise) in a window over a quarter of it."""
    rng = random.Random(seed)
    palette = [bytes((v, v, v)) for v in (250, 240, 228)] + [bytes(rng.randrange(256) for _ in range(3)) for _ in range(5)]
    lines = []
    for _ in range(24):
        row = bytearray()
        while len(row) < width * 3:
            run = rng.randrange(8, 400)
            if rng.random() < 0.4:
                row += b"".join(rng.choice(palette) for _ in range(run))
            else:
                row += palette[0] * run
        lines.append(bytes(row[:width * 3]))
    photo_x, photo_w = width // 2, width // 2
    photo_y, photo_h = height // 4, height // 2
    raw = bytearray()
    for y in range(height):
        row = lines[(y // 3) % len(lines)] if y % 40 < 30 else palette[1] * width
        if photo_y <= y < photo_y + photo_h:
            row = row[:photo_x * 3] + rng.randbytes(photo_w * 3) + row[(photo_x + photo_w) * 3:]
        raw += b"\0" + row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) +
            chunk(b"IEND", b""))


def have_xclip():
    return shutil.which("xclip") is not None


class ClipboardOwner:
    """Holds `data` as the display's clipboard (type `mime`) until stop(); another owner
    replaces it."""

    def __init__(self, display, data, mime):
        fd, self.path = tempfile.mkstemp(prefix="corvala-clipboard-")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        env = dict(os.environ, DISPLAY=f":{display}")
        self.proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", mime, "-i", self.path], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # xclip takes the selection after it starts: a paste before that would find it empty.
        deadline = time.monotonic() + 10
        while mime.encode() not in subprocess.run(
                ["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                capture_output=True, timeout=10).stdout:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError(f"xclip did not take the clipboard with {mime}")
            time.sleep(0.05)

    def stop(self):
        # In the foreground (-quiet), xclip leaves at once on SIGTERM.
        self.proc.terminate()
        self.proc.wait(10)
        os.unlink(self.path)
