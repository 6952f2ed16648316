"""Pasting a screenshot in the real window (run by hand; never part of ctest).

    cmake --build build --target corvala
    python3 bench/ui/paste.py --corvala build/corvala [--runs 7] [--legacy]

Needs xclip (it holds the image on the X clipboard of the Xvfb display). Screenshot-like PNGs of
1920x1080 and 3840x2160 (tests/e2e/clipboard.py) are pasted with Ctrl+V into the prompt of the
real window, as a user does; in the page an animation-frame gap logger records every frame. In one
interleaved run, per size (medians):
- Ctrl+V until the image is in the draft (its box is shown), and until its thumbnail is painted;
- the X clipboard's own delivery: the same image read whole by `xclip -o` (the transfer alone),
  and the paste's ratio to it;
- the longest frame gap from Ctrl+V to the painted thumbnail.
With --legacy, also once at 1920x1080: the page reading the image through an image handle (its
RGBA bytes as a JSON array of numbers) and sending it back to save_clipboard_image, as pasting
did before.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from clipboard import ClipboardOwner, screenshot_png  # noqa: E402
from measure import GAP_LOGGER, GAPS, App, FakeOllama, frame_figures, write_settings  # noqa: E402
from webdriver import UserDirs, Xvfb  # noqa: E402

# Marks the paste and the moments the new box and its painted thumbnail appear.
WATCH = """
const boxes = () => document.querySelectorAll('[data-part=image-box]');
const before = boxes().length;
window.__paste = {};
document.addEventListener('paste', () => { window.__paste.at = performance.now(); }, {capture: true, once: true});
const check = () => {
  const all = boxes();
  if (all.length > before) {
    window.__paste.box ??= performance.now();
    const img = all[all.length - 1].querySelector('img');
    if (img && img.complete && img.naturalWidth) {
      requestAnimationFrame(() => { window.__paste.painted = performance.now(); });
      return;
    }
  }
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

LEGACY = """
const done = arguments[arguments.length - 1];
const bridge = window.__CORVALA__;
const t0 = performance.now();
(async () => {
  const rid = await bridge.invoke('plugin:clipboard-manager|read_image', {});
  const size = await bridge.invoke('plugin:image|size', {rid});
  const rgba = await bridge.invoke('plugin:image|rgba', {rid});
  await bridge.invoke('save_clipboard_image', {payload: {rgba, width: size.width, height: size.height}});
  return performance.now() - t0;
})().then(done, (e) => done(String(e)));
"""


def xclip_read_ms(display):
    env = dict(os.environ, DISPLAY=f":{display}")
    t0 = time.monotonic()
    out = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], env=env,
                         stdout=subprocess.PIPE, check=True).stdout
    return (time.monotonic() - t0) * 1000, len(out)


def paste_once(app):
    app.driver.execute(WATCH)
    app.driver.execute(GAP_LOGGER)
    keys = [{"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "v"},
            {"type": "keyUp", "value": "v"}, {"type": "keyUp", "value": "\ue009"}]
    app.driver.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    app.wait_js("window.__paste.painted", timeout=300)
    marks = app.driver.execute("return window.__paste;")
    frames = app.driver.execute(GAPS)
    gaps = [g for g, t in zip(frames["gaps"], frames["stamps"]) if marks["at"] <= t <= marks["painted"]]
    return marks["box"] - marks["at"], marks["painted"] - marks["at"], max(gaps, default=0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvala", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--legacy", action="store_true")
    ns = ap.parse_args()
    for tool in ("WebKitWebDriver", "xclip"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")
    sizes = [(1920, 1080), (3840, 2160)]
    images = {size: screenshot_png(*size) for size in sizes}
    xvfb = Xvfb()
    server = FakeOllama()
    dirs = UserDirs()
    write_settings(dirs, server.url)
    app = App(ns.corvala, xvfb, dirs)
    try:
        app.wait_js("document.querySelector('textarea[name=\"prompt\"]')")
        app.driver.execute("document.querySelector('textarea[name=\"prompt\"]').focus();")
        figures = {size: {"box": [], "painted": [], "gap": [], "xclip": []} for size in sizes}
        for _ in range(ns.runs):
            for size in sizes:
                owner = ClipboardOwner(xvfb.display, images[size], "image/png")
                try:
                    time.sleep(0.3)
                    read_ms, length = xclip_read_ms(xvfb.display)
                    assert length == len(images[size]), "the clipboard delivered a partial image"
                    box, painted, gap = paste_once(app)
                finally:
                    owner.stop()
                f = figures[size]
                f["box"].append(box)
                f["painted"].append(painted)
                f["gap"].append(gap)
                f["xclip"].append(read_ms)
            # Keep the draft short: the strip's thumbnails are not what is measured.
            app.driver.execute("document.querySelectorAll('[aria-label=\"Remove image\"]').forEach(b => b.click());")
        for size in sizes:
            f = {k: statistics.median(v) for k, v in figures[size].items()}
            print(f"{size[0]}x{size[1]} screenshot ({len(images[size]) / 2**20:.1f} MiB PNG), median of {ns.runs}: "
                  f"in the draft {f['box']:.0f} ms, thumbnail painted {f['painted']:.0f} ms after Ctrl+V "
                  f"(target <= 1000); the clipboard's own transfer {f['xclip']:.0f} ms, ratio "
                  f"{f['painted'] / f['xclip']:.2f}; longest frame gap {f['gap']:.0f} ms", flush=True)
        if ns.legacy:
            owner = ClipboardOwner(xvfb.display, images[sizes[0]], "image/png")
            try:
                time.sleep(0.3)
                ms = app.driver.execute_async(LEGACY, timeout=600)
            finally:
                owner.stop()
            print(f"1920x1080 through an image handle and a JSON array of numbers: {ms:.0f} ms" if isinstance(ms, (int, float))
                  else f"1920x1080 through an image handle: failed: {ms}", flush=True)
    finally:
        app.stop()
        server.stop()
        xvfb.stop()
        dirs.remove()


if __name__ == "__main__":
    main()
