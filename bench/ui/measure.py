"""Interface benchmarks in the real window (run by hand; never part of ctest).

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build-bench --target corvala reference_window paint_probe
    python3 bench/ui/measure.py --corvala build-bench/corvala --reference build-bench/reference_window \
        [--only rates full open back dialog stream50 typing memory startup sessions] [--sizes 800x600 1200x850 1920x1080]

The program runs under Xvfb (a screen large enough for every window size) against a loopback
Ollama stand-in, driven over WebDriver as the end-to-end suite drives it; the window is set to each
size through WebDriver. The memory figure types its prompts through the X server instead (Debian's
xdotool). Databases come from bench/ui/generate.py. In the page an animation-frame
gap logger records every frame (WebKitGTK has no long-task entries). Runs are interleaved (the
program, then the floor, then the program again ...) and repeated; medians and ranges are printed.

The floor (bench/ui/floor.js): the same window and web view, its page taken over by a bare one
that asks the back end for the same answer over the same channel and appends every chunk as plain
text, a line an element, following the bottom once a frame. What the program costs above it is the
interface's own.

Printed, per window size:
- rates: an answer of generate.py's mixed Markdown paced by the server at 100, 300 and 1,000
  tokens/s into a short session: median frames/s, p95 frame gap, the web process's CPU (and how it
  splits over its threads: main, heap/GC helpers, JIT, painting and the rest), and when the last
  token was shown after the server's last byte; the floor's figures beside;
- full: answers of 5,000 and 20,000 tokens at full speed: the last token shown and the answer fully
  formatted (no text left unformatted, math typeset, code highlighted), after the server's last
  byte and after the send, and the longest frame gap from the send until it is formatted;
- open: opening sessions of 1,000 and 5,000 turns: click until the first formatted screen (the
  first bubbles shown with no text left plain), the longest frame gap in the 2 s after the click,
  frames while scrolling through it, and beside them the floor's: the same window and web view
  scrolling the same texts as plain text, all of them in a bare page; and an answer of 20,000
  tokens opened for the first time from the foot of the 1,000 turns (the view stays at its end):
  click until no text in view is plain, and the longest frame gap until then;
- back: an answer at 1,000 tokens/s whose session is left for another and opened again 12 s later,
  while the answer still streams and after it ended meanwhile: click until the answer shows, and
  until it shows formatted (no more than its last 2,000 characters plain), the longest frame gap in
  the 2 s after the click;
- dialog: the image source dialog opened over an answer of 8,000 tokens, clicked through the X
  server (xdotool): click until the first animation frame after it and until the frame after that
  (the one that has painted it), and the restyle of the whole page it brings, 5 opens a run;
- stream50: an answer at 50 tokens/s into a 1,000-turn session: frames/s, p95 gap, CPU;
- typing: a text typed into the prompt field at a person's pace (a key every 100 ms, through the X
  server's test extension), idle and while an answer streams into the session shown at 100 and
  1,000 tokens/s: the delay from each key to its change handled in the page and to the frame that
  has painted it, and whether the text arrived whole; beside it the floor's: a plain text area in a
  bare page of the same window, with floor.js streaming above it;
- memory: 200 prompts typed into one session as a user types them (xdotool, no WebDriver): the web
  process's PSS before, along the way and after, and its growth per prompt, in all and over the
  second hundred;
- startup: exec until the Sessions screen asks the server for its models, and until its first frame
  shows on the screen (bench/shell's paint_probe, beside --reference, watches a pixel that frame
  paints), against a bare WebKitGTK window's first page request, and the total PSS of each 5 s
  after the start (interleaved, medians); the bare window runs as it is and with its web process
  sandboxed as Corvala's is (the sandbox's own launch and its bus proxy are then in both);
- sessions: start-up with 10,000 sessions against 50 (exec until the first row is shown), the
  longest frame gap in the 3 s after that and while the list changes (a rename).
"""

import argparse
import http.server
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from webdriver import Driver, UserDirs, Xvfb, descendants, free_display, program_env, wait_until, web_process  # noqa: E402
import generate  # noqa: E402

MODEL = generate.MODEL
REFERENCE_PORT = 47817  # the bare window's page asks this port (bench/shell/reference_window.cpp)


class FakeOllama:
    """/api/tags, and /api/chat streaming the tokens it is given, at full speed or a fixed rate."""

    def __init__(self):
        self.tokens = ["ok"]
        self.rate = None
        self.tags_at = None
        self.request_at = None
        self.last_write_at = None
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def send_json(self, obj, status=200):
                body = json.dumps(obj).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == "/api/tags":
                    if bench.tags_at is None:
                        bench.tags_at = time.monotonic()
                    self.send_json({"models": [{
                        "name": MODEL, "model": MODEL, "modified_at": "2025-05-01T10:00:00Z", "size": 1,
                        "digest": "d", "details": {"parent_model": "", "format": "gguf", "family": "llama",
                                                   "families": None, "parameter_size": "1B",
                                                   "quantization_level": "Q4_0"}}]})
                elif self.path == "/api/ps":
                    self.send_json({"models": []})
                else:
                    self.send_json({"error": "not found"}, 404)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path != "/api/chat":
                    self.send_json({"error": "not found"}, 404)
                    return
                bench.request_at = time.monotonic()
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ndjson")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()

                def line(obj):
                    data = (json.dumps(obj) + "\n").encode()
                    return b"%x\r\n%s\r\n" % (len(data), data)

                def chunk(tok):
                    return line({"model": MODEL, "created_at": "2025-05-01T10:00:00Z",
                                 "message": {"role": "assistant", "content": tok}, "done": False})

                try:
                    if bench.rate is None:
                        buf = []
                        for i, tok in enumerate(bench.tokens):
                            buf.append(chunk(tok))
                            if len(buf) == 200 or i == len(bench.tokens) - 1:
                                self.wfile.write(b"".join(buf))
                                buf = []
                    else:
                        start = time.monotonic()
                        for i, tok in enumerate(bench.tokens):
                            delay = start + i / bench.rate - time.monotonic()
                            if delay > 0:
                                time.sleep(delay)
                            self.wfile.write(chunk(tok))
                            self.wfile.flush()
                    bench.last_write_at = time.monotonic()
                    self.wfile.write(line({"model": MODEL, "created_at": "2025-05-01T10:00:00Z",
                                           "message": {"role": "assistant", "content": ""}, "done": True,
                                           "done_reason": "stop", "total_duration": 1, "eval_count": 1,
                                           "eval_duration": 1}))
                    self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class ReferenceServer:
    """What the bare window's page asks for: it records the request and tells the window what to do
    (exit, or stay, for a memory figure)."""

    def __init__(self):
        self.first_call_at = None
        self.mode = "exit"
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if bench.first_call_at is None:
                    bench.first_call_at = time.monotonic()
                body = json.dumps({"mode": bench.mode}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", REFERENCE_PORT), Handler)
        self.server.handle_error = lambda request, address: None
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---- processes ------------------------------------------------------------------------------------

def pss_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---- the page -------------------------------------------------------------------------------------

GAP_LOGGER = """
window.__gaps = []; window.__stamps = [];
let last = performance.now();
const tick = (t) => { window.__gaps.push(t - last); window.__stamps.push(t); last = t;
  if (!window.__stopGaps) requestAnimationFrame(tick); };
window.__stopGaps = false; requestAnimationFrame(tick);
"""

GAPS = "window.__stopGaps = true; return {gaps: window.__gaps, stamps: window.__stamps};"


def frame_figures(gaps, stamps):
    gaps = sorted(gaps[1:]) or [0]
    per_second = {}
    for t in stamps:
        per_second[int(t // 1000)] = per_second.get(int(t // 1000), 0) + 1
    full = sorted(per_second.values())[1:-1] or sorted(per_second.values())
    return {"max_gap": gaps[-1], "p95_gap": gaps[int(len(gaps) * 0.95) - 1 if len(gaps) > 1 else 0],
            "median_fps": statistics.median(full) if full else 0,
            "fps": 1000 * (len(stamps) - 1) / (stamps[-1] - stamps[0]) if len(stamps) > 1 else 0}


class App:
    def __init__(self, binary, xvfb, dirs):
        self.t0 = time.monotonic()
        self.driver = Driver(binary, xvfb.display, dirs)
        self.driver.set_timeouts(300000)

    @property
    def root_pid(self):
        return self.driver.proc.pid

    def wait_js(self, condition, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.driver.execute(f"return !!({condition});"):
                return time.monotonic()
            time.sleep(0.01)
        raise TimeoutError(condition)

    def run_async(self, body, *args, timeout=300):
        return self.driver.execute_async("const done = arguments[arguments.length - 1];" + body, *args,
                                         timeout=timeout)

    def stop(self):
        self.driver.stop()
        self.driver.remove_log()


def write_settings(dirs, url):
    dirs.write_settings(f'[appearance]\ncolor-mode = "dark"\n\n[ollama]\nuri = "{url}"\n\n'
                        '[title-generation]\nenabled = false\n')


def make_database(binary, xvfb, server, fill):
    dirs = UserDirs()
    write_settings(dirs, server.url)
    app = App(binary, xvfb, dirs)
    app.wait_js("document.querySelector('[data-screen=\"sessions\"]')")
    app.stop()
    db = sqlite3.connect(os.path.join(dirs.data, "corvala", "data.sqlite"))
    with db:
        fill(db)
    db.close()
    return dirs


def open_chat_scroller():
    return "document.querySelector('[data-part=\"chat-view\"]').parentElement"


def set_prompt(app, text):
    app.driver.execute(
        "const t = document.querySelector('textarea[name=\"prompt\"]');"
        "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
        "set.call(t, arguments[0]); t.dispatchEvent(new Event('input', {bubbles: true})); t.focus();", text)


CLICK_AND_WAIT = """
const [title] = arguments;
const row = [...document.querySelectorAll('[data-session-id]')].find((r) => r.textContent.trim() === title);
const before = new Set([...document.querySelectorAll('[data-chat-id]')].map((b) => b.getAttribute('data-chat-id')));
const scroller = document.querySelector('[data-part="chat-view"]')?.parentElement;
const t0 = performance.now();
let first;
row.querySelector('[data-part="title"]').click();
// Text shown plain: not formatted yet, or the renderer not loaded yet.
const plainInView = () => {
  const el = document.querySelector('[data-part="chat-view"]').parentElement;
  const r = el.getBoundingClientRect();
  return [...el.querySelectorAll('.markdown-pending, .markdown-block.whitespace-pre-wrap')].some((n) => {
    const b = n.getBoundingClientRect();
    return b.bottom > r.top && b.top < r.bottom;
  });
};
const check = () => {
  const shown = [...document.querySelectorAll('[data-chat-id]')];
  if (shown.length && !before.has(shown[0].getAttribute('data-chat-id'))) {
    first ??= performance.now() - t0;
    if (!plainInView()) {
      requestAnimationFrame(() => done([first, performance.now() - t0]));
      return;
    }
  }
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

# Clicks a session and waits until its last bubble shows its answer (more than 1,000 characters) and
# then until no more than the last 2,000 of them are left plain (a stream's newest text may be, for
# a moment): [shown, formatted] in ms after the click.
BACK_AND_WAIT = """
const [title] = arguments;
const row = [...document.querySelectorAll('[data-session-id]')].find((r) => r.textContent.trim() === title);
const t0 = performance.now();
let shown;
row.querySelector('[data-part="title"]').click();
const check = () => {
  const bubbles = document.querySelectorAll('[data-chat-id]');
  const block = bubbles[bubbles.length - 1]?.querySelector('.markdown-block');
  if (block && block.textContent.length > 1000) {
    shown ??= performance.now() - t0;
    let plain = 0;
    for (const p of block.querySelectorAll('.markdown-pending')) plain += p.textContent.length;
    if (!block.classList.contains('whitespace-pre-wrap') && plain < 2000) return done([shown, performance.now() - t0]);
  }
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

BRIDGE_FETCH = """
const t0 = performance.now();
window.__CORVALA__.invoke('get_current_branch', {sessionId: Number(arguments[0])})
  .then((chats) => done([performance.now() - t0, chats.length]));
"""

# Scrolls the element `scroller` (a script expression) through, 150 px a frame, for arguments[0] frames.
SCROLL_THROUGH = """
const el = %s;
el.scrollTop = 0;
let frames = 0;
const step = () => {
  el.scrollTop += 150;
  if (++frames < arguments[0]) requestAnimationFrame(step); else done(el.scrollTop);
};
requestAnimationFrame(step);
"""

# The program's page taken over by a bare one, in the same window and web view: the floors start so.
BARE_PAGE = """
for (const sheet of [...document.styleSheets]) sheet.disabled = true;
document.adoptedStyleSheets = [];
document.documentElement.className = "";
document.head.replaceChildren();
document.body.replaceChildren();
document.body.removeAttribute("class");
document.body.style.cssText = "margin:0";
"""


def floor_script():
    """bench/ui/floor.js in a bare page."""
    with open(os.path.join(HERE, "floor.js")) as f:
        return BARE_PAGE + f.read()


# The scrolling floor: a bare page holding the branch's texts (argument: the session id) as plain
# text, every one in the document (nothing to mount while scrolling), scrolled as the program's view.
SCROLL_FLOOR_PAGE = BARE_PAGE + """
window.__CORVALA__.invoke('get_current_branch', {sessionId: Number(arguments[0])}).then((chats) => {
  const el = document.createElement('div');
  el.dataset.part = 'floor';
  el.style.cssText = 'height:100vh;overflow-y:auto;white-space:pre-wrap;font:16px/1.5 sans-serif;padding:0 1rem 4rem';
  for (const chat of chats) {
    const p = document.createElement('p');
    p.textContent = chat.content;
    el.append(p);
  }
  document.body.append(el);
  requestAnimationFrame(() => requestAnimationFrame(() => done(chats.length)));
});
"""


def answer_tokens(count, mark):
    text = "\n\n".join(generate.answer(generate.random.Random(7), i) for i in range(400))
    tokens, at = [], 0
    while len(tokens) < count - 1:
        if at >= len(text):
            at = 0
        tokens.append(text[at:at + 4])
        at += 4
    tokens.append(" " + mark)
    return tokens


MARK = "END-MARK-7731"

# Watches for the mark in the page: the wall-clock time (ms) of the first frame after the mark is in
# the document, in window.__mark.shown. The program and the floor are watched alike. The bubbles
# shown before (earlier answers of the session end with the mark too) are not watched.
WATCH_MARK = """
const [mark] = arguments;
window.__mark = {shown: null};
const before = new Set([...document.querySelectorAll('[data-chat-id]')].map((b) => b.getAttribute('data-chat-id')));
const seen = () => { obs.disconnect();
  requestAnimationFrame(() => { window.__mark.shown = performance.timeOrigin + performance.now(); }); };
const has = (n) => (n.nodeType === 3 ? n.data : n.textContent || '').includes(mark);
const earlier = (n) => {
  const bubble = (n.nodeType === 1 ? n : n.parentElement)?.closest('[data-chat-id]');
  return !!bubble && before.has(bubble.getAttribute('data-chat-id'));
};
const obs = new MutationObserver((records) => {
  for (const r of records) {
    if (earlier(r.target)) continue;
    if (r.type === 'characterData') { if (r.target.data.includes(mark)) return seen(); }
    else for (const n of r.addedNodes) if (has(n)) return seen();
  }
});
obs.observe(document.body, {subtree: true, childList: true, characterData: true});
"""

SEND = ("document.querySelector('textarea[name=\"prompt\"]').dispatchEvent(new KeyboardEvent('keydown', "
        "{key: 'Enter', bubbles: true, cancelable: true}));"
        "return performance.timeOrigin + performance.now();")

# Waits until the last bubble is fully formatted: the answer ended, no text left plain or unformatted,
# no math left as source, every code block highlighted. Gives the wall-clock time (ms) of that frame.
WAIT_FORMATTED = """
const formatted = () => {
  const bubbles = document.querySelectorAll('[data-chat-id]');
  const el = bubbles[bubbles.length - 1];
  if (!el || !window.__mark || !window.__mark.shown) return false;
  if (el.querySelector('.streaming-caret, .markdown-pending, .math-pending, .markdown-block.whitespace-pre-wrap'))
    return false;
  return [...el.querySelectorAll('.code-block-host')].every((h) => h.querySelector('.code-block[data-highlighted]'));
};
const check = () => {
  if (formatted()) done(performance.timeOrigin + performance.now());
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

WAIT_SHOWN = """
const check = () => { if (window.__mark && window.__mark.shown) done(window.__mark.shown); else setTimeout(check, 20); };
check();
"""


def thread_cpu(pid):
    """CPU seconds of each thread group of a process: main, gc, jit and the others by name."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                raw = f.read()
        except OSError:
            continue
        name = raw[raw.index("(") + 1:raw.rindex(")")]
        fields = raw.rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / tick
        if int(tid) == pid:
            group = "main"
        elif name in ("HeapHelper", "ollector Thread") or "Heap" in name:
            group = "gc"
        elif name == "JITWorker":
            group = "jit"
        else:
            group = name
        out[group] = out.get(group, 0.0) + cpu
    return out


def split_of(before, after, seconds):
    groups = {k: (after.get(k, 0) - before.get(k, 0)) / seconds for k in after}
    return {k: v for k, v in sorted(groups.items(), key=lambda kv: -kv[1]) if v >= 0.01}


def fmt_split(split):
    return ", ".join(f"{k} {v:.2f}" for k, v in split.items())


def figures(values, unit="", digits=0):
    """Median and range of a list of numbers."""
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    m = statistics.median(values)
    return f"{m:.{digits}f}{unit} ({min(values):.{digits}f}-{max(values):.{digits}f})"


class BigXvfb(Xvfb):
    """An Xvfb screen large enough for a 1,920 x 1,080 window."""

    def __init__(self):
        for _ in range(5):
            self.display = free_display()
            self.proc = subprocess.Popen(
                ["Xvfb", f":{self.display}", "-screen", "0", "2048x1280x24", "-nolisten", "tcp"],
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


def parse_size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def set_size(app, size):
    w, h = size
    app.driver.cmd("POST", "/window/rect", {"x": 0, "y": 0, "width": w, "height": h})
    app.wait_js(f"innerWidth === {w} && innerHeight === {h}", timeout=10)


def open_session(app, title):
    return app.run_async(CLICK_AND_WAIT, title)


def session_id(app, title):
    return int(app.driver.execute(
        "return [...document.querySelectorAll('[data-session-id]')]"
        ".find((r) => r.textContent.trim() === arguments[0]).getAttribute('data-session-id');", title))


# ---- scenarios ------------------------------------------------------------------------------------

# The pixel of the Sessions screen that its first frame paints, and its grey in the dark colour mode:
# inside the rail's highlighted entry (a window at the screen's top left, as Xvfb without a window
# manager places it).
PAINTED_PIXEL = (18, 18, 38)


def startup_vs_bare(ns, xvfb, server, runs):
    """Exec until the Sessions screen asks for the models and until its first frame shows, and the
    tree's PSS 5 s after the start, against the bare window as it is and with its web process
    sandboxed as Corvala's is."""
    dirs = UserDirs()
    write_settings(dirs, server.url)
    env = program_env(xvfb.display, dirs)
    ref = ReferenceServer()
    variants = (("bare", [ns.reference]), ("bare sandboxed", [ns.reference, "--sandbox"]), ("corvala", [ns.corvala]))
    times = {name: [] for name, _ in variants}
    painted = []
    pss = {name: [] for name, _ in variants}
    probe = os.path.join(os.path.dirname(os.path.abspath(ns.reference)), "paint_probe")
    ref.mode = "stay"
    try:
        for _ in range(runs + 1):
            for name, argv in variants:
                server.tags_at = None
                ref.first_call_at = None
                watch = None
                if name == "corvala" and os.path.exists(probe):
                    x, y, grey = PAINTED_PIXEL
                    watch = subprocess.Popen([probe, str(x), str(y), str(grey), "30000"], env=env,
                                             stdout=subprocess.PIPE, text=True)
                t0 = time.monotonic()
                p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
                deadline = t0 + 30
                while time.monotonic() < deadline:
                    seen = server.tags_at if name == "corvala" else ref.first_call_at
                    if seen:
                        times[name].append(seen - t0)
                        break
                    time.sleep(0.002)
                time.sleep(max(0.0, t0 + 5 - time.monotonic()))
                if watch:
                    out, _ = watch.communicate(timeout=30)
                    if watch.returncode == 0:
                        painted.append(int(out) / 1e6 - t0)
                if p.poll() is None:
                    pss[name].append(sum(pss_mib(q) for q in descendants(p.pid)))
                    os.killpg(p.pid, 9)
                p.wait()
    finally:
        ref.stop()
        dirs.remove()
    # The first round warms the file cache.
    cv = times["corvala"][1:]
    shown = painted[1:]
    print(f"exec -> Sessions screen asks for the models: corvala {figures([t * 1000 for t in cv], ' ms')}; "
          f"its first frame shown {figures([t * 1000 for t in shown], ' ms')}", flush=True)
    for name in ("bare", "bare sandboxed"):
        base = times[name][1:]
        ratios = [a / b for a, b in zip(cv, base)]
        line = (f"  {name} WebKitGTK window {figures([t * 1000 for t in base], ' ms')}, ratio of medians "
                f"{statistics.median(cv) / statistics.median(base):.2f}, pairwise {figures(ratios, digits=2)}")
        if shown:
            line += (f"; first frame shown against it {statistics.median(shown) / statistics.median(base):.2f}, "
                     f"pairwise {figures([a / b for a, b in zip(shown, base)], digits=2)}")
        print(line + " (target <= 1.3)", flush=True)
    pc = pss["corvala"][1:]
    if pc:
        print(f"total PSS 5 s after start: corvala {figures(pc, ' MiB')}", flush=True)
        for name in ("bare", "bare sandboxed"):
            pb = pss[name][1:]
            if pb:
                print(f"  {name} {figures(pb, ' MiB')}, ratio {statistics.median(pc) / statistics.median(pb):.2f} "
                      f"(target <= 1.3)", flush=True)


def startup_sessions(ns, xvfb, server, runs):
    small = make_database(ns.corvala, xvfb, server, lambda db: [generate.add_turns(db, generate.add_session(db, f"S{i}"), 2)
                                                            for i in range(50)])
    big = make_database(ns.corvala, xvfb, server, lambda db: [generate.add_turns(db, generate.add_session(db, f"S{i}"), 2)
                                                          for i in range(10000)])
    times = {"50": [], "10000": []}
    gap = settle_gap = None
    try:
        for _ in range(runs):
            for name, dirs in (("50", small), ("10000", big)):
                app = App(ns.corvala, xvfb, dirs)
                try:
                    t = app.wait_js("document.querySelector('[data-session-id]')")
                    times[name].append(t - app.t0)
                    if name == "10000" and gap is None:
                        # The page's own work after start-up (chunks, warm-up) is measured apart.
                        app.driver.execute(GAP_LOGGER)
                        time.sleep(3)
                        r = app.driver.execute(GAPS)
                        settle_gap = frame_figures(r["gaps"], r["stamps"])["max_gap"]
                        app.driver.execute(GAP_LOGGER)
                        app.driver.execute(
                            "const row = document.querySelector('[data-session-id]');"
                            "row.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));")
                        app.wait_js("document.querySelector('[data-session-id] input')")
                        app.driver.execute(
                            "const i = document.querySelector('[data-session-id] input');"
                            "i.value = 'Renamed for the bench'; i.blur();")
                        app.wait_js("[...document.querySelectorAll('[data-part=\"title\"]')]"
                                    ".some((t) => t.textContent === 'Renamed for the bench')")
                        time.sleep(0.5)
                        r = app.driver.execute(GAPS)
                        gap = frame_figures(r["gaps"], r["stamps"])["max_gap"]
                finally:
                    app.stop()
    finally:
        small.remove()
        big.remove()
    a, b = statistics.median(times["10000"]), statistics.median(times["50"])
    print(f"start-up to the first session row: 10,000 sessions {a * 1000:.0f} ms, 50 sessions {b * 1000:.0f} ms, "
          f"ratio {a / b:.2f} (target <= 1.3)", flush=True)
    print(f"list change (rename) with 10,000 sessions: longest frame gap {gap:.1f} ms (target <= 16 ms plus "
          f"one frame)", flush=True)
    print(f"the 3 s after the first session row shows: longest frame gap {settle_gap:.1f} ms", flush=True)


def short_session_db(ns, xvfb, server):
    return make_database(ns.corvala, xvfb, server, lambda db: generate.add_turns(db, generate.add_session(db, "Short"), 2))


def start_in_session(ns, xvfb, dirs, size, title):
    """The program at a window size, showing a session, scrolled to the bottom, ready to send."""
    app = App(ns.corvala, xvfb, dirs)
    app.wait_js("document.querySelectorAll('[data-session-id]').length >= 1 && "
                "document.querySelector('textarea[name=\"prompt\"]')")
    set_size(app, size)
    open_session(app, title)
    time.sleep(2)
    app.driver.execute(f"const el = {open_chat_scroller()}; el.scrollTop = el.scrollHeight;")
    time.sleep(0.5)
    return app


def paced_run(ns, xvfb, server, dirs, size, rate, seconds, floor, title="Short"):
    """One answer paced at `rate` tokens/s, by the program or by the floor page."""
    server.tokens, server.rate = answer_tokens(int(rate * seconds), MARK), rate
    app = start_in_session(ns, xvfb, dirs, size, title)
    try:
        web = web_process(app.root_pid)
        app.driver.execute(WATCH_MARK, MARK)
        if floor:
            sid = session_id(app, title)
            app.driver.execute(floor_script(), sid, "Another long answer, please.")
        else:
            set_prompt(app, "Another long answer, please.")
            app.driver.execute(SEND)
        time.sleep(3)
        app.driver.execute(GAP_LOGGER)
        c0, s0, t0 = cpu_seconds(web), thread_cpu(web), time.monotonic()
        time.sleep(seconds - 6)
        c1, s1, t1 = cpu_seconds(web), thread_cpu(web), time.monotonic()
        r = app.driver.execute(GAPS)
        f = frame_figures(r["gaps"], r["stamps"])
        shown = app.run_async(WAIT_SHOWN, timeout=60)
        wall = time.time() - time.monotonic()
        last_byte = (server.last_write_at + wall) * 1000
        return {"fps": f["median_fps"], "p95": f["p95_gap"], "max": f["max_gap"], "cpu": (c1 - c0) / (t1 - t0),
                "split": split_of(s0, s1, t1 - t0), "after_last": shown - last_byte}
    finally:
        app.stop()


def rates(ns, xvfb, server):
    dirs = short_session_db(ns, xvfb, server)
    try:
        for size in ns.sizes:
            for rate in (100, 300, 1000):
                runs = {"corvala": [], "floor": []}
                for _ in range(ns.repeats):
                    for name in ("corvala", "floor"):
                        runs[name].append(paced_run(ns, xvfb, server, dirs, size, rate, ns.rate_seconds,
                                                    name == "floor"))
                for name in ("corvala", "floor"):
                    rs = runs[name]
                    print(f"{size[0]}x{size[1]} {rate} tokens/s, {name}: {figures([r['fps'] for r in rs])} frames/s, "
                          f"p95 gap {figures([r['p95'] for r in rs], ' ms', 1)}, longest {figures([r['max'] for r in rs], ' ms')}, "
                          f"web process {figures([r['cpu'] for r in rs], ' core', 2)} [{fmt_split(rs[len(rs) // 2]['split'])}], "
                          f"last token shown {figures([r['after_last'] for r in rs], ' ms')} after the server's last byte",
                          flush=True)
                ratio = [a["cpu"] / b["cpu"] for a, b in zip(runs["corvala"], runs["floor"]) if b["cpu"] > 0]
                print(f"{size[0]}x{size[1]} {rate} tokens/s: CPU against the floor {figures(ratio, 'x', 2)}", flush=True)
    finally:
        dirs.remove()


def full_speed_run(ns, xvfb, server, dirs, size, count, floor):
    server.tokens, server.rate = answer_tokens(count, MARK), None
    app = start_in_session(ns, xvfb, dirs, size, "Short")
    try:
        app.driver.execute(WATCH_MARK, MARK)
        app.driver.execute(GAP_LOGGER)
        if floor:
            sid = session_id(app, "Short")
            sent = app.driver.execute("return performance.timeOrigin + performance.now();")
            app.driver.execute(floor_script(), sid, "Write a long answer.")
            shown = app.run_async(WAIT_SHOWN, timeout=120)
            settled = shown
        else:
            set_prompt(app, "Write a long answer.")
            sent = app.driver.execute(SEND)
            shown = app.run_async(WAIT_SHOWN, timeout=120)
            settled = app.run_async(WAIT_FORMATTED, timeout=120)
        r = app.driver.execute(GAPS)
        f = frame_figures(r["gaps"], r["stamps"])
        wall = time.time() - time.monotonic()
        last_byte = (server.last_write_at + wall) * 1000
        return {"shown_after_last": shown - last_byte, "settled_after_last": settled - last_byte,
                "shown_after_send": shown - sent, "settled_after_send": settled - sent,
                "delivery": (server.last_write_at - server.request_at) * 1000, "max": f["max_gap"]}
    finally:
        app.stop()


def full_speed(ns, xvfb, server):
    dirs = short_session_db(ns, xvfb, server)
    try:
        for size in ns.sizes:
            for count in (5000, 20000):
                runs = {"corvala": [], "floor": []}
                for _ in range(ns.repeats):
                    for name in ("corvala", "floor"):
                        runs[name].append(full_speed_run(ns, xvfb, server, dirs, size, count, name == "floor"))
                for name in ("corvala", "floor"):
                    rs = runs[name]
                    print(f"{size[0]}x{size[1]} {count} tokens at full speed, {name}: last token shown "
                          f"{figures([r['shown_after_last'] for r in rs], ' ms')} after the server's last byte "
                          f"({figures([r['shown_after_send'] for r in rs], ' ms')} after the send; the server delivered in "
                          f"{figures([r['delivery'] for r in rs], ' ms')}); fully formatted "
                          f"{figures([r['settled_after_last'] for r in rs], ' ms')} after the last byte "
                          f"({figures([r['settled_after_send'] for r in rs], ' ms')} after the send); longest frame gap "
                          f"{figures([r['max'] for r in rs], ' ms')}", flush=True)
    finally:
        dirs.remove()


def open_watched(app, title):
    """Opens a session: [first bubbles, first formatted screen] after the click, and the longest frame
    gap until then or in the 2 s after the click."""
    app.driver.execute(GAP_LOGGER)
    first, formatted = open_session(app, title)
    time.sleep(max(0.0, 2 - formatted / 1000))
    r = app.driver.execute(GAPS)
    return first, formatted, frame_figures(r["gaps"], r["stamps"])["max_gap"]


def long_sessions(ns, xvfb, server):
    def fill(db):
        generate.add_turns(db, generate.add_session(db, "Small"), 2)
        generate.add_turns(db, generate.add_session(db, "Turns 1000"), 1000)
        generate.add_turns(db, generate.add_session(db, "Turns 5000"), 5000)
        long = generate.add_session(db, "One long answer")
        prompt = generate.add_chat(db, long, "user", "Write it all out at length.", None, 1)
        generate.add_chat(db, long, "assistant", "".join(answer_tokens(20000, MARK)), prompt, 1, MODEL)

    dirs = make_database(ns.corvala, xvfb, server, fill)
    try:
        for size in ns.sizes:
            # An answer of 20,000 tokens opened for the first time from the foot of a long session, where
            # the view stays (so at the answer's end): what is in view is plain until formatted.
            runs = []
            for _ in range(ns.repeats):
                app = start_in_session(ns, xvfb, dirs, size, "Turns 1000")
                try:
                    time.sleep(1.5)
                    first, formatted, gap = open_watched(app, "One long answer")
                    runs.append({"first": first, "formatted": formatted, "gap": gap})
                finally:
                    app.stop()
            print(f"{size[0]}x{size[1]} open a 20,000-token answer: formatted in view {figures([r['formatted'] for r in runs], ' ms')} "
                  f"after the click (shown {figures([r['first'] for r in runs], ' ms')}), longest frame gap until then "
                  f"or in the 2 s after the click {figures([r['gap'] for r in runs], ' ms')}", flush=True)
            for title in ("Turns 1000", "Turns 5000"):
                runs = []
                for _ in range(ns.repeats):
                    app = App(ns.corvala, xvfb, dirs)
                    try:
                        app.wait_js("document.querySelectorAll('[data-session-id]').length >= 3")
                        set_size(app, size)
                        time.sleep(2)
                        web = web_process(app.root_pid)
                        empty = pss_mib(web)
                        first, formatted, after_click = open_watched(app, title)
                        time.sleep(1)
                        fetch_ms, _ = app.run_async(BRIDGE_FETCH, session_id(app, title))
                        opened = pss_mib(web)
                        app.driver.execute(GAP_LOGGER)
                        app.run_async(SCROLL_THROUGH % open_chat_scroller(), 600)
                        r = app.driver.execute(GAPS)
                        f = frame_figures(r["gaps"], r["stamps"])
                        app.run_async(SCROLL_FLOOR_PAGE, session_id(app, title))
                        app.driver.execute(GAP_LOGGER)
                        app.run_async(SCROLL_THROUGH % "document.querySelector('[data-part=\"floor\"]')", 600)
                        r = app.driver.execute(GAPS)
                        floor = frame_figures(r["gaps"], r["stamps"])
                        runs.append({"first": first, "formatted": formatted, "gap": after_click, "fetch": fetch_ms,
                                     "mem": opened - empty, "fps": f["fps"], "scroll_gap": f["max_gap"],
                                     "floor_fps": floor["fps"]})
                    finally:
                        app.stop()
                target = "200" if "1000" in title else "400"
                print(f"{size[0]}x{size[1]} open {title}: first formatted screen {figures([r['formatted'] for r in runs], ' ms')} "
                      f"after the click (target {target}; first bubbles {figures([r['first'] for r in runs], ' ms')}; the bridge "
                      f"fetch of the branch alone {figures([r['fetch'] for r in runs], ' ms')}), "
                      f"longest frame gap in the 2 s after the click {figures([r['gap'] for r in runs], ' ms')} (target 50); "
                      f"web process {figures([r['mem'] for r in runs], ' MiB')} above the empty chat; scrolling "
                      f"{figures([r['fps'] for r in runs], ' frames/s', 1)}, longest gap {figures([r['scroll_gap'] for r in runs], ' ms')} "
                      f"(the same texts as plain text, all in a bare page: {figures([r['floor_fps'] for r in runs], ' frames/s', 1)})",
                      flush=True)
    finally:
        dirs.remove()


def back_to_stream(ns, xvfb, server):
    """An answer at 1,000 tokens/s, its session left for another and opened again 12 s later, while
    the answer still streams and after it ended meanwhile."""
    for size in ns.sizes:
        for case, seconds in (("still streaming", 40), ("ended while away", 8)):
            runs = []
            for _ in range(ns.repeats):
                dirs = make_database(ns.corvala, xvfb, server, lambda db: [
                    generate.add_turns(db, generate.add_session(db, t), 2) for t in ("Short", "Other")])
                server.tokens, server.rate = answer_tokens(1000 * seconds, MARK), 1000
                app = start_in_session(ns, xvfb, dirs, size, "Short")
                try:
                    set_prompt(app, "Another long answer, please.")
                    app.driver.execute(SEND)
                    time.sleep(1.5)
                    open_session(app, "Other")
                    time.sleep(12)
                    app.driver.execute(GAP_LOGGER)
                    first, formatted = app.run_async(BACK_AND_WAIT, "Short")
                    time.sleep(max(0.0, 2 - formatted / 1000))
                    r = app.driver.execute(GAPS)
                    runs.append({"first": first, "formatted": formatted,
                                 "gap": frame_figures(r["gaps"], r["stamps"])["max_gap"]})
                finally:
                    app.stop()
                    dirs.remove()
            print(f"{size[0]}x{size[1]} back to an answer at 1,000 tokens/s, {case}: the answer formatted "
                  f"{figures([r['formatted'] for r in runs], ' ms')} after the click (shown "
                  f"{figures([r['first'] for r in runs], ' ms')}), longest frame gap in the 2 s after the click "
                  f"{figures([r['gap'] for r in runs], ' ms')}", flush=True)


def stream50(ns, xvfb, server):
    dirs = make_database(ns.corvala, xvfb, server,
                         lambda db: generate.add_turns(db, generate.add_session(db, "Turns 1000"), 1000))
    try:
        for size in ns.sizes:
            runs = [paced_run(ns, xvfb, server, dirs, size, 50, ns.rate_seconds, False, "Turns 1000")
                    for _ in range(ns.repeats)]
            print(f"{size[0]}x{size[1]} 50 tokens/s into a 1,000-turn session: {figures([r['fps'] for r in runs])} frames/s, "
                  f"p95 gap {figures([r['p95'] for r in runs], ' ms', 1)}, web process {figures([r['cpu'] for r in runs], ' core', 2)} "
                  f"(target <= 0.3)", flush=True)
    finally:
        dirs.remove()


WAIT_ANSWERED = """
const [count] = arguments;
const check = () => {
  const answers = document.querySelectorAll('[data-chat-id]');
  const last = answers[answers.length - 1];
  if (answers.length >= count && last && !last.querySelector('.streaming-caret, [role=progressbar]')
      && last.querySelector('[data-part=model]')) done(true);
  else setTimeout(check, 20);
};
check();
"""


def xdotool(display, *args):
    """Input and window requests through the X server; a request made while the window is still being
    mapped can fail, and is made again."""
    for attempt in range(20):
        done = subprocess.run(["xdotool", *map(str, args)], env={**os.environ, "DISPLAY": f":{display}"},
                              capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout
        time.sleep(0.25)
    raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {done.stderr.strip()}")


# Times the next pointer press in the page: its first animation frame, the one after it, and what the
# style and layout left pending by the press's own handlers cost (forced in a microtask).
PRESS_PROBE = """
window.__press = null;
document.addEventListener('pointerdown', () => {
  const down = performance.now(), t = window.__press = {};
  requestAnimationFrame(() => { t.frame = performance.now() - down;
    requestAnimationFrame(() => { t.painted = performance.now() - down; }); });
}, {capture: true, once: true});
document.addEventListener('click', () => queueMicrotask(() => queueMicrotask(() => {
  const s = performance.now(); void document.documentElement.offsetHeight; window.__press.restyle = performance.now() - s;
})), {capture: false, once: true});
"""


def dialog_over_answer(ns, xvfb, server):
    """The image source dialog opened over a long answer: a modal's opening restyles the whole page."""
    for size in ns.sizes:
        runs = []
        for _ in range(ns.repeats):
            dirs = short_session_db(ns, xvfb, server)
            server.tokens, server.rate = answer_tokens(8000, MARK), None
            app = start_in_session(ns, xvfb, dirs, size, "Short")
            try:
                app.driver.execute(WATCH_MARK, MARK)
                set_prompt(app, "Another long answer, please.")
                app.driver.execute(SEND)
                app.run_async(WAIT_SHOWN, timeout=120)
                app.run_async(WAIT_FORMATTED, timeout=120)
                time.sleep(2)
                # The attach button (the first of the prompt form's round buttons), in screen pixels:
                # the window stands at the screen's top left.
                x, y = app.driver.execute("const r = document.querySelector('form button.size-8')"
                                          ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
                for _ in range(5):
                    app.driver.execute(PRESS_PROBE)
                    xdotool(xvfb.display, "mousemove", int(x), int(y), "click", 1)
                    time.sleep(1)
                    runs.append(app.driver.execute("return window.__press;"))
                    xdotool(xvfb.display, "key", "Escape")
                    time.sleep(1)
            finally:
                app.stop()
                dirs.remove()
        opened = [r for r in runs if r and "painted" in r]
        print(f"{size[0]}x{size[1]} the image source dialog over an answer of 8,000 tokens: first frame "
              f"{figures([r['frame'] for r in opened], ' ms')} after the press, painted "
              f"{figures([r['painted'] for r in opened], ' ms')}, the restyle it brings "
              f"{figures([r.get('restyle', 0) for r in opened], ' ms')} ({len(opened)} of {len(runs)} opened)",
              flush=True)


def memory(ns, xvfb, server):
    """Prompts typed into one session, each answered at full speed; the web process's PSS along the way.
    The program runs as a user starts it (not under WebDriver) and the prompts are typed through the X
    server (xdotool); an answer counts as ended once it is stored. The script engine's heap grows in
    steps and gives memory back at a full collection, so 100 prompts can end on a peak or just after
    it: the growth over the second hundred tells what the page keeps."""
    dirs = short_session_db(ns, xvfb, server)
    server.tokens, server.rate = answer_tokens(400, MARK), None
    db = sqlite3.connect(f"file:{os.path.join(dirs.data, 'corvala', 'data.sqlite')}?mode=ro", uri=True)
    answered = "SELECT count(*) FROM chats WHERE role = 'assistant' AND content LIKE ?"
    w, h = ns.sizes[0]
    p = subprocess.Popen([ns.corvala], env=program_env(xvfb.display, dirs), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        window = xdotool(xvfb.display, "search", "--sync", "--onlyvisible", "--class", "corvala").split()[0]
        xdotool(xvfb.display, "windowsize", window, w, h)
        web = wait_until(lambda: web_process(p.pid), 30, "the web process")
        time.sleep(4)
        # The session's row (the only one), then the prompt field at the window's foot.
        xdotool(xvfb.display, "mousemove", "--window", window, 150, 84, "click", 1)
        time.sleep(1)
        xdotool(xvfb.display, "mousemove", "--window", window, (249 + w) // 2, h - 63, "click", 1)
        time.sleep(2)
        marks = [(0, pss_mib(web))]
        for i in range(1, ns.prompts + 1):
            xdotool(xvfb.display, "type", "--delay", 2, f"Prompt {i}: tell me more.")
            xdotool(xvfb.display, "key", "Return")
            wait_until(lambda: db.execute(answered, (f"%{MARK}%",)).fetchone()[0] >= i, 60, f"answer {i}")
            time.sleep(0.2)
            if i % 20 == 0:
                time.sleep(2)
                marks.append((i, pss_mib(web)))
        time.sleep(5)
        marks.append((ns.prompts, pss_mib(web)))
    finally:
        os.killpg(p.pid, 9)
        p.wait()
        db.close()
        dirs.remove()
    (n0, m0), (n1, m1) = marks[0], marks[-1]
    half = next(((n, m) for n, m in marks if n >= n1 // 2), marks[-1])
    later = (m1 - half[1]) / max(1, n1 - half[0])
    print(f"{ns.prompts} prompts in one session: web process PSS {' -> '.join(f'{m:.0f}' for _, m in marks)} MiB "
          f"(every 20), {(m1 - m0) / ns.prompts:.2f} MiB per prompt in all, {later:.2f} MiB per prompt over the "
          f"last {n1 - half[0]} (target <= 0.3)", flush=True)


# ---- typing -----------------------------------------------------------------------------------

class XKeys:
    """Keys pressed through the X server's test extension, one at a time and without a process per
    key (xdotool's start-up would set the pace): letters and spaces only."""

    def __init__(self, display):
        import ctypes
        import ctypes.util
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xt = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(f":{display}".encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display :{display}")
        self.codes = {}

    def press(self, char):
        name = "space" if char == " " else char
        code = self.codes.get(name)
        if code is None:
            code = self.codes[name] = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))
        self.xt.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xt.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XFlush(self.dpy)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


# Records, for every change of the text field (arguments[0], a selector), the wall-clock time (ms)
# it was handled at and of the second animation frame after it (by then it has been painted); gives
# where the field stands on the screen.
TYPE_PROBE = """
const [selector] = arguments;
const field = document.querySelector(selector);
window.__typed = [];
if (!field.__probed) {
  field.__probed = true;
  field.addEventListener('input', () => {
    const now = () => performance.timeOrigin + performance.now();
    const t = {input: now(), length: field.value.length};
    window.__typed.push(t);
    requestAnimationFrame(() => requestAnimationFrame(() => { t.painted = now(); }));
  }, {capture: true});
}
const r = field.getBoundingClientRect();
return [r.left + 20, r.top + r.height / 2];
"""

# The typing floor's text area, in a bare page where the prompt field stood (arguments: its box).
TYPE_FLOOR_PAGE = """
const [left, top, width, height] = arguments;
const field = document.createElement('textarea');
field.name = 'floor-prompt';
field.style.cssText = `position:fixed;left:${left}px;top:${top}px;width:${width}px;height:${height}px;` +
  'font:14px sans-serif;border:0;resize:none;z-index:1';
document.body.append(field);
"""


def typing_run(ns, xvfb, server, dirs, size, rate, floor, text):
    """`text` typed at a person's pace into the prompt field (or the floor's), while an answer streams
    at `rate` tokens/s (none: idle): the delay from each key to its change handled and painted."""
    app = start_in_session(ns, xvfb, dirs, size, "Short")
    keys = XKeys(xvfb.display)
    try:
        box = app.driver.execute("const r = document.querySelector('textarea[name=\"prompt\"]')"
                                 ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
        if rate:
            server.tokens, server.rate = answer_tokens(int(rate * (len(text) * ns.key_interval + 10)), MARK), rate
        selector = 'textarea[name="prompt"]'
        if floor:
            sid = session_id(app, "Short")
            app.driver.execute(BARE_PAGE)
            if rate:
                app.driver.execute(floor_script(), sid, "Another long answer, please.")
            app.driver.execute(TYPE_FLOOR_PAGE, *box)
            selector = 'textarea[name="floor-prompt"]'
        elif rate:
            set_prompt(app, "Another long answer, please.")
            app.driver.execute(SEND)
        # A click puts the keyboard in the field, as a user's does; what it changed is not counted.
        x, y = app.driver.execute(TYPE_PROBE, selector)
        xdotool(xvfb.display, "mousemove", int(x), int(y), "click", 1)
        time.sleep(3 if rate else 1)
        app.driver.execute("window.__typed = [];")
        sent = []
        next_at = time.monotonic()
        for char in text:
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent.append(time.time() * 1000)
            keys.press(char)
            next_at += ns.key_interval
        time.sleep(1.5)
        typed = app.driver.execute("return window.__typed;")
        value = app.driver.execute(f"return document.querySelector('{selector}').value;")
        handled = [t["input"] - s for s, t in zip(sent, typed)]
        painted = [t["painted"] - s for s, t in zip(sent, typed) if "painted" in t]
        return {"handled": handled, "painted": painted, "kept": value.endswith(text)}
    finally:
        keys.close()
        app.stop()


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))] if values else float("nan")


def typing(ns, xvfb, server):
    """Typing into the prompt field at a person's pace, idle and while an answer streams into the
    session shown, against the floor: a plain text area in a bare page of the same window."""
    dirs = short_session_db(ns, xvfb, server)
    text = "the quick brown fox jumps over the lazy dog and then some more words "
    try:
        for size in ns.sizes:
            for rate in (None, 100, 1000):
                runs = {"corvala": [], "floor": []}
                for _ in range(ns.repeats):
                    for name in ("corvala", "floor"):
                        runs[name].append(typing_run(ns, xvfb, server, dirs, size, rate, name == "floor", text))
                for name in ("corvala", "floor"):
                    rs = runs[name]
                    handled = [v for r in rs for v in r["handled"]]
                    painted = [v for r in rs for v in r["painted"]]
                    print(f"{size[0]}x{size[1]} typing, {'idle' if not rate else f'{rate} tokens/s'}, {name}: key to "
                          f"painted median {pct(painted, 0.5):.0f} ms, p95 {pct(painted, 0.95):.0f} ms, longest "
                          f"{pct(painted, 1):.0f} ms; to handled median {pct(handled, 0.5):.0f} ms, p95 "
                          f"{pct(handled, 0.95):.0f} ms; text whole in {sum(r['kept'] for r in rs)} of {len(rs)} "
                          f"({len(painted)} keys, one every {ns.key_interval * 1000:.0f} ms)", flush=True)
    finally:
        dirs.remove()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvala", required=True)
    ap.add_argument("--reference", help="bench/shell's reference_window, for the start-up ratio")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--repeats", type=int, default=3, help="interleaved repeats of each figure")
    ap.add_argument("--rate-seconds", type=int, default=20)
    ap.add_argument("--prompts", type=int, default=200)
    ap.add_argument("--key-interval", type=float, default=0.1, help="seconds between keys typed (typing)")
    ap.add_argument("--sizes", nargs="*", default=["800x600", "1200x850", "1920x1080"])
    ap.add_argument("--only", nargs="*",
                    default=["startup", "sessions", "open", "rates", "full", "back", "dialog", "stream50", "typing",
                             "memory"])
    ns = ap.parse_args()
    ns.sizes = [parse_size(s) for s in ns.sizes]
    if not shutil.which("WebKitWebDriver"):
        sys.exit("WebKitWebDriver is needed (webkit2gtk-driver)")
    xvfb = BigXvfb()
    server = FakeOllama()
    try:
        if "startup" in ns.only and ns.reference:
            startup_vs_bare(ns, xvfb, server, ns.runs * 2)
        if "sessions" in ns.only:
            startup_sessions(ns, xvfb, server, ns.runs)
        if "open" in ns.only:
            long_sessions(ns, xvfb, server)
        if "rates" in ns.only:
            rates(ns, xvfb, server)
        if "full" in ns.only:
            full_speed(ns, xvfb, server)
        if "back" in ns.only:
            back_to_stream(ns, xvfb, server)
        if "dialog" in ns.only:
            dialog_over_answer(ns, xvfb, server)
        if "stream50" in ns.only:
            stream50(ns, xvfb, server)
        if "typing" in ns.only:
            typing(ns, xvfb, server)
        if "memory" in ns.only:
            memory(ns, xvfb, server)
    finally:
        server.stop()
        xvfb.stop()


if __name__ == "__main__":
    main()
