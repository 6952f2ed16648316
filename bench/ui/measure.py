"""Interface benchmarks in the real window (run by hand; never part of ctest).

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALA_BUILD_WEB=ON
    cmake --build build-bench --target corvala reference_window
    # the plain-text floor: the same program with bench/ui/floor as its page
    cmake -S . -B build-bench/floor -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALA_BUILD_TESTS=OFF \\
          -DCORVALA_BUILD_BENCH=OFF -DCORVALA_BUILD_WEB=OFF -DCORVALA_WEB_DIST=$PWD/bench/ui/floor
    cmake --build build-bench/floor --target corvala
    python3 bench/ui/measure.py --corvala build-bench/corvala --floor build-bench/floor/corvala \\
          --reference build-bench/reference_window

The program runs under Xvfb against a loopback Ollama stand-in, driven over WebDriver as the
end-to-end suite drives it, in a window of each size of --sizes; databases come from
bench/ui/generate.py. In the page an animation-frame gap logger records every frame (WebKitGTK has
no long-task entries). Streamed answers run interleaved with the plain-text floor: the same answer
through the same back end and bridge into a bare page that adds the text as it is, once a frame.
Printed, one line per run and medians with ranges:
- start-up: exec until the Sessions screen asks the server for its models, against a bare
  WebKitGTK window's first page request, and the PSS of both process trees 5 s after exec
  (interleaved pairs);
- start-up with 10,000 sessions against 50 (exec until the first row is shown), the longest frame
  gap in the 3 s after that (the page's own start-up work) and while the list changes (a rename);
- opening a session of 1,000 and 5,000 turns: click until the first screen of formatted bubbles,
  the longest frame gap in the 2 s after the click, the web process's memory against an empty
  chat, frames while scrolling through it;
- answers at 100, 300 and 1,000 tokens/s into a short session: frames per second (median of whole
  seconds), p95 frame gap, the web process's CPU, and when the last token was shown after the
  server's last byte; with --profile, the CPU of each web process thread and the page's own time
  (animation-frame callbacks, the style and layout they leave, timers);
- answers of 5,000 and 20,000 tokens at full speed: the last token shown and the answer fully
  formatted (no plain text left, math typeset, code highlighted) after the server's last byte,
  and the longest frame gap from the send until then;
- an answer at 50 tokens/s into a 1,000-turn session: frames per second, p95 frame gap and CPU;
- 100 prompts in one session: the web process's growth per prompt.
"""

import argparse
import http.server
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from webdriver import Driver, UserDirs, descendants, program_env, wait_until, web_process  # noqa: E402
import generate  # noqa: E402

MODEL = generate.MODEL
REFERENCE_PORT = 47817  # the bare window's page asks this port (bench/shell/reference_window.cpp)
SIZES = {"800x600": (800, 600), "1200x850": (1200, 850), "1920x1080": (1920, 1080)}
MARK = "END-MARK-7731"


class Xvfb(webdriver.Xvfb):
    """A screen that holds the largest window size."""

    def __init__(self):
        for _ in range(10):
            # Far from the displays the test suites take, which other mount namespaces may hide.
            self.display = random.randrange(500, 2000)
            if os.path.exists(f"/tmp/.X{self.display}-lock"):
                continue
            self.proc = subprocess.Popen(["Xvfb", f":{self.display}", "-screen", "0", "1920x1200x24", "-nolisten",
                                          "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.display}") or self.proc.poll() is not None,
                       10, "Xvfb")
            if self.proc.poll() is None:
                return
        raise RuntimeError("Xvfb did not start")


class FakeOllama:
    """/api/tags, and /api/chat streaming the tokens it is given, at full speed or a fixed rate."""

    def __init__(self):
        self.tokens = ["ok"]
        self.rate = None
        self.tags_at = None
        self.request_at = None
        self.last_write_at = None  # wall clock, seconds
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
                bench.last_write_at = None
                tokens, rate = bench.tokens, bench.rate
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
                    if rate is None:
                        buf = []
                        for i, tok in enumerate(tokens):
                            buf.append(chunk(tok))
                            if len(buf) == 200 or i == len(tokens) - 1:
                                self.wfile.write(b"".join(buf))
                                buf = []
                    else:
                        start = time.monotonic()
                        for i, tok in enumerate(tokens):
                            delay = start + i / rate - time.monotonic()
                            if delay > 0:
                                time.sleep(delay)
                            self.wfile.write(chunk(tok))
                            self.wfile.flush()
                    self.wfile.flush()
                    bench.last_write_at = time.time()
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
    """What the bare window's page asks for: it records the request and tells the window to exit,
    or to stay (for its memory)."""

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


def tree_pss_mib(pid):
    return sum(pss_mib(p) for p in descendants(pid))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of each thread of `pid`, summed by thread name."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        if tid == str(pid):
            name = "main"
        fields = text.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return out


# ---- the page -------------------------------------------------------------------------------------

# One logger at a time: starting it again ends the one before.
GAP_LOGGER = """
const run = window.__gapRun = (window.__gapRun || 0) + 1;
const gaps = window.__gaps = [], stamps = window.__stamps = [];
let last = performance.now();
const tick = (t) => { if (run !== window.__gapRun) return; gaps.push(t - last); stamps.push(t); last = t;
  requestAnimationFrame(tick); };
requestAnimationFrame(tick);
"""

GAPS = "window.__gapRun += 1; return {gaps: window.__gaps, stamps: window.__stamps};"

# The page's own time: every animation-frame callback of a frame runs in one, and the style and
# layout they leave are forced right after them and timed; timer callbacks are timed too.
PROFILER = """
if (!window.__acc) {
  const acc = window.__acc = {raf: 0, layout: 0, timers: 0, frames: 0};
  const nativeRaf = window.requestAnimationFrame.bind(window);
  const nativeTimeout = window.setTimeout.bind(window);
  let queue = new Map(), nextId = 1, scheduled = false;
  const run = (t) => {
    scheduled = false;
    const q = queue; queue = new Map();
    const t0 = performance.now();
    for (const cb of q.values()) { try { cb(t); } catch (e) { console.error(e); } }
    const t1 = performance.now();
    void document.body.offsetHeight;
    acc.raf += t1 - t0; acc.layout += performance.now() - t1; acc.frames += 1;
  };
  window.requestAnimationFrame = (cb) => {
    const id = nextId++; queue.set(id, cb);
    if (!scheduled) { scheduled = true; nativeRaf(run); }
    return id;
  };
  window.cancelAnimationFrame = (id) => void queue.delete(id);
  window.setTimeout = (cb, ms, ...rest) => nativeTimeout(typeof cb !== 'function' ? cb : (...a) => {
    const t0 = performance.now();
    try { cb(...a); } finally { acc.timers += performance.now() - t0; }
  }, ms, ...rest);
}
"""

PROFILE_READ = "const a = window.__acc; const r = {...a}; a.raf = a.layout = a.timers = a.frames = 0; return r;"

# When the answer's last token is shown, and (program only) when it is fully formatted: no text
# left unformatted, no math left as source, every code block highlighted, the answer finished.
WATCHER = """
const [mark, floor] = arguments;
const w = window.__watch = {shown: null, formatted: null};
const now = () => performance.timeOrigin + performance.now();
const answer = () => {
  const rows = document.querySelectorAll('[data-chat-id]');
  return rows[rows.length - 1];
};
const check = () => {
  if (floor) {
    const p = document.getElementById('text').lastElementChild;
    if (p && p.textContent.includes(mark)) { w.shown = now(); return; }
  } else {
    const bubble = answer();
    const md = bubble && bubble.querySelector('[data-part="content"] .markdown-block');
    if (md && w.shown === null) {
      let tail = md.lastElementChild;
      if (tail && tail.classList.contains('markdown-pending')) tail = tail.lastElementChild;
      if (tail && tail.textContent.includes(mark)) w.shown = now();
    }
    if (md && w.shown !== null && !bubble.querySelector('.streaming-caret') &&
        !md.querySelector('.markdown-pending > *, .math-pending') &&
        !md.querySelector('.code-block pre:not([style*="background"])')) { w.formatted = now(); return; }
  }
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""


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
    def __init__(self, binary, xvfb, dirs, size=None):
        self.t0 = time.monotonic()
        self.driver = Driver(binary, xvfb.display, dirs)
        self.driver.set_timeouts(300000)
        if size:
            w, h = SIZES[size]
            self.driver.cmd("POST", "/window/rect", {"width": w, "height": h})
            self.wait_js(f"innerWidth === {w} && innerHeight === {h}")

    @property
    def root_pid(self):
        return self.driver.proc.pid

    def web(self):
        return web_process(self.root_pid)

    def js(self, script, *args):
        return self.driver.execute(script, *args)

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


class CopiedDirs(UserDirs):
    """A fresh copy of prepared user directories: every run starts from the same database."""

    def __init__(self, template):
        self.home = tempfile.mkdtemp(prefix="corvala-bench-")
        for name in ("config", "data"):
            shutil.copytree(os.path.join(template.home, name), os.path.join(self.home, name))
        self.config = os.path.join(self.home, "config")
        self.data = os.path.join(self.home, "data")


def set_prompt(app, text):
    app.js("const t = document.querySelector('textarea[name=\"prompt\"]');"
           "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
           "set.call(t, arguments[0]); t.dispatchEvent(new Event('input', {bubbles: true})); t.focus();", text)


PRESS_ENTER = ("setTimeout(() => document.querySelector('textarea[name=\"prompt\"]').dispatchEvent("
               "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})), 0);")

CLICK_AND_WAIT = """
const [title] = arguments;
const row = [...document.querySelectorAll('[data-session-id]')].find((r) => r.textContent.trim() === title);
const before = new Set([...document.querySelectorAll('[data-chat-id]')].map((b) => b.getAttribute('data-chat-id')));
const t0 = performance.now();
row.querySelector('[data-part="title"]').click();
const check = () => {
  const shown = [...document.querySelectorAll('[data-chat-id]')];
  if (shown.length && !before.has(shown[0].getAttribute('data-chat-id'))) {
    requestAnimationFrame(() => done(performance.now() - t0));
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# Click until every bubble in the viewport is a bubble of the clicked session with its text
# formatted (the renderer's tree, nothing left as plain text), and that frame painted.
CLICK_AND_WAIT_FORMATTED = """
const [title] = arguments;
const row = [...document.querySelectorAll('[data-session-id]')].find((r) => r.textContent.trim() === title);
const before = new Set([...document.querySelectorAll('[data-chat-id]')].map((b) => b.getAttribute('data-chat-id')));
const scroller = () => document.querySelector('[data-part="chat-view"]').parentElement;
const t0 = performance.now();
row.querySelector('[data-part="title"]').click();
const formatted = () => {
  const view = scroller().getBoundingClientRect();
  const inView = [...document.querySelectorAll('[data-chat-id]')].filter((b) => {
    const r = b.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom;
  });
  return inView.length > 0 && inView.every((b) => !before.has(b.getAttribute('data-chat-id')) &&
    [...b.querySelectorAll('.markdown-block')].every((m) => m.childNodes.length > 0 &&
      !m.classList.contains('whitespace-pre-wrap') && !m.querySelector('.markdown-pending > *')));
};
const check = () => {
  if (formatted()) requestAnimationFrame(() => done(performance.now() - t0));
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

BRIDGE_FETCH = """
const t0 = performance.now();
window.__CORVALA__.invoke('get_current_branch', {sessionId: Number(arguments[0])})
  .then((chats) => done([performance.now() - t0, chats.length]));
"""

SCROLL_THROUGH = """
const el = document.querySelector('[data-part="chat-view"]').parentElement;
el.scrollTop = 0;
let frames = 0;
const step = () => {
  el.scrollTop += 150;
  if (++frames < arguments[0]) requestAnimationFrame(step); else done(el.scrollTop);
};
requestAnimationFrame(step);
"""

# The floor page streams through the bridge itself: the short session's id and its last chat.
FLOOR_SEND = """
const [title, prompt] = arguments;
const c = window.__CORVALA__;
c.invoke('list_sessions', {mode: 'normal'}).then((list) => {
  const s = list.find((x) => x.title === title);
  return c.invoke('get_current_branch', {sessionId: s.id}).then((chats) => {
    window.floorStream(s.id, chats.length ? chats[chats.length - 1].id : null, prompt);
    done(true);
  });
});
"""


def answer_tokens(count):
    """About `count` tokens of four characters of whole answers, the mark a paragraph at the end."""
    rng = generate.random.Random(7)
    parts, length, i = [], 0, 0
    while length < (count - 1) * 4:
        parts.append(generate.answer(rng, i))
        length += len(parts[-1]) + 2
        i += 1
    text = "\n\n".join(parts)
    tokens = [text[at:at + 4] for at in range(0, len(text), 4)]
    tokens.append("\n\n" + MARK)
    return tokens


def median_range(values, fmt="{:.0f}"):
    if not values:
        return "-"
    values = sorted(values)
    return f"{fmt.format(statistics.median(values))} ({fmt.format(values[0])}-{fmt.format(values[-1])})"


# ---- scenarios ------------------------------------------------------------------------------------

def startup_vs_bare(ns, xvfb, server, runs):
    dirs = UserDirs()
    write_settings(dirs, server.url)
    env = program_env(xvfb.display, dirs)
    ref = ReferenceServer()
    ref.mode = "stay"
    times = {"corvala": [], "bare": []}
    pss = {"corvala": [], "bare": []}
    web_pss = {"corvala": [], "bare": []}
    try:
        for i in range(runs + 1):
            for name, binary in (("bare", ns.reference), ("corvala", ns.corvala)):
                server.tags_at = None
                ref.first_call_at = None
                t0 = time.monotonic()
                p = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
                deadline = t0 + 30
                while time.monotonic() < deadline:
                    seen = server.tags_at if name == "corvala" else ref.first_call_at
                    if seen:
                        if i > 0:  # the first pair warms the file cache
                            times[name].append(seen - t0)
                        break
                    time.sleep(0.002)
                time.sleep(max(0, t0 + 5 - time.monotonic()))
                if i > 0:
                    pss[name].append(tree_pss_mib(p.pid))
                    web = web_process(p.pid)
                    web_pss[name].append(pss_mib(web) if web else 0)
                if p.poll() is None:
                    os.killpg(p.pid, 9)
                p.wait()
    finally:
        ref.stop()
        dirs.remove()
    a, b = statistics.median(times["corvala"]), statistics.median(times["bare"])
    ratios = [x / y for x, y in zip(times["corvala"], times["bare"])]
    print(f"exec -> Sessions screen: corvala {median_range([t * 1000 for t in times['corvala']])} ms, bare WebKitGTK "
          f"window {median_range([t * 1000 for t in times['bare']])} ms, ratio {a / b:.2f} (pairs "
          f"{median_range(ratios, '{:.2f}')}; target <= 1.3)", flush=True)
    pa, pb = statistics.median(pss["corvala"]), statistics.median(pss["bare"])
    print(f"total PSS 5 s after exec: corvala {median_range(pss['corvala'])} MiB (web process "
          f"{median_range(web_pss['corvala'])}), bare window {median_range(pss['bare'])} MiB (web process "
          f"{median_range(web_pss['bare'])}), ratio {pa / pb:.2f} (target <= 1.3)", flush=True)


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
                        app.js(GAP_LOGGER)
                        time.sleep(3)
                        r = app.js(GAPS)
                        settle_gap = frame_figures(r["gaps"], r["stamps"])["max_gap"]
                        app.js(GAP_LOGGER)
                        app.js("const row = document.querySelector('[data-session-id]');"
                               "row.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));")
                        app.wait_js("document.querySelector('[data-session-id] input')")
                        app.js("const i = document.querySelector('[data-session-id] input');"
                               "i.value = 'Renamed for the bench'; i.blur();")
                        app.wait_js("[...document.querySelectorAll('[data-part=\"title\"]')]"
                                    ".some((t) => t.textContent === 'Renamed for the bench')")
                        time.sleep(0.5)
                        r = app.js(GAPS)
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


def long_sessions(ns, xvfb, server):
    def fill(db):
        generate.add_turns(db, generate.add_session(db, "Small"), 2)
        generate.add_turns(db, generate.add_session(db, "Turns 1000"), 1000)
        generate.add_turns(db, generate.add_session(db, "Turns 5000"), 5000)

    template = make_database(ns.corvala, xvfb, server, fill)
    targets = {"Turns 1000": 200, "Turns 5000": 400}
    try:
        for size in ns.sizes:
            figures = {t: {"open": [], "gap": [], "scroll": [], "mem": []} for t in targets}
            for _ in range(ns.runs):
                for title in targets:
                    dirs = CopiedDirs(template)
                    app = App(ns.corvala, xvfb, dirs, size)
                    try:
                        app.wait_js("document.querySelectorAll('[data-session-id]').length >= 3")
                        time.sleep(3)
                        web = app.web()
                        empty = pss_mib(web)
                        app.js(GAP_LOGGER)
                        t_click = time.monotonic()
                        ms = app.run_async(CLICK_AND_WAIT_FORMATTED, title)
                        time.sleep(max(0, t_click + 2 - time.monotonic()))
                        r = app.js(GAPS)
                        gap = frame_figures(r["gaps"], r["stamps"])["max_gap"]
                        time.sleep(2)
                        opened = pss_mib(web)
                        app.js(GAP_LOGGER)
                        app.run_async(SCROLL_THROUGH, 600)
                        r = app.js(GAPS)
                        f = frame_figures(r["gaps"], r["stamps"])
                        fig = figures[title]
                        fig["open"].append(ms)
                        fig["gap"].append(gap)
                        fig["scroll"].append(f["fps"])
                        fig["mem"].append(opened - empty)
                        print(f"  {size} open {title}: first formatted screen {ms:.0f} ms, longest gap in 2 s "
                              f"{gap:.0f} ms, scrolling {f['fps']:.1f} frames/s (longest gap {f['max_gap']:.0f} ms), "
                              f"web process +{opened - empty:.0f} MiB ({empty:.0f} -> {opened:.0f})", flush=True)
                    finally:
                        app.stop()
                        dirs.remove()
            for title, target in targets.items():
                fig = figures[title]
                print(f"{size} open {title}: first formatted screen {median_range(fig['open'])} ms (target <= "
                      f"{target}), longest gap in the 2 s after the click {median_range(fig['gap'])} ms (target <= "
                      f"50), scrolling {median_range(fig['scroll'], '{:.1f}')} frames/s (target >= "
                      f"{55 if size == '1200x850' else 50}), web process +{median_range(fig['mem'])} MiB", flush=True)
    finally:
        template.remove()


def stream_template(ns, xvfb, server):
    def fill(db):
        generate.add_turns(db, generate.add_session(db, "Short"), 3)
        generate.add_turns(db, generate.add_session(db, "Turns 1000"), 1000)

    return make_database(ns.corvala, xvfb, server, fill)


def open_for_stream(app, kind, title):
    """The session shown at its bottom and the prompt ready; the page's start-up work done."""
    if kind == "floor":
        app.wait_js("document.body.dataset.floor === 'ready'")
        time.sleep(3)
        return
    app.wait_js("document.querySelectorAll('[data-session-id]').length >= 2 && "
                "document.querySelector('textarea[name=\"prompt\"]')")
    app.run_async(CLICK_AND_WAIT, title)
    time.sleep(3)
    app.js("const el = document.querySelector('[data-part=\"chat-view\"]').parentElement; "
           "el.scrollTop = el.scrollHeight;")
    time.sleep(1)
    set_prompt(app, "Another answer, please.")


def send(app, kind, title):
    if kind == "floor":
        app.run_async(FLOOR_SEND, title, "Another answer, please.")
    else:
        app.js(PRESS_ENTER)


def one_stream(ns, xvfb, server, template, kind, size, rate, count, title="Short", perf=None):
    """One answer streamed in a fresh program; its figures."""
    dirs = CopiedDirs(template)
    app = App(ns.corvala if kind == "app" else ns.floor, xvfb, dirs, size)
    try:
        open_for_stream(app, kind, title)
        web = app.web()
        server.tokens, server.rate = answer_tokens(count), rate
        server.request_at = None
        if ns.profile and rate:
            app.js(PROFILER)
        if not rate:
            app.js(WATCHER, MARK, kind == "floor")
        app.js(GAP_LOGGER)
        wall_minus_monotonic = time.time() - time.monotonic()
        sent_at = time.monotonic()
        send(app, kind, title)
        out = {}
        if rate:
            wait_until(lambda: server.request_at is not None, 30, "the request")
            start = server.request_at + 2
            end = server.request_at + count / rate - 1
            time.sleep(max(0, start - time.monotonic()))
            app.js(GAP_LOGGER)
            if ns.profile:
                app.js(PROFILE_READ)
            c0, th0, t0 = cpu_seconds(web), thread_cpu(web), time.monotonic()
            recorder = None
            if perf:
                recorder = subprocess.Popen(["perf", "record", "-F", "499", "-g", "-p", str(web), "-o", perf,
                                             "--", "sleep", str(max(1, end - time.monotonic()))],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(max(0, end - time.monotonic()))
            c1, th1, t1 = cpu_seconds(web), thread_cpu(web), time.monotonic()
            r = app.js(GAPS)
            f = frame_figures(r["gaps"], r["stamps"])
            out.update(fps=f["median_fps"], p95=f["p95_gap"], cpu=(c1 - c0) / (t1 - t0))
            if ns.profile:
                acc = app.js(PROFILE_READ)
                secs = t1 - t0
                threads = {k: (th1.get(k, 0) - th0.get(k, 0)) / secs for k in th1}
                out["threads"] = {k: v for k, v in sorted(threads.items(), key=lambda kv: -kv[1]) if v >= 0.005}
                out["page"] = {"raf": acc["raf"] / 1000 / secs, "layout": acc["layout"] / 1000 / secs,
                               "timers": acc["timers"] / 1000 / secs, "frames": acc["frames"] / secs}
            if recorder:
                recorder.wait()
            # Watched only from here on: the mark comes at the end, and the page's frames above
            # carry no work of the bench's own.
            app.js(WATCHER, MARK, kind == "floor")
        wait_until(lambda: app.js("return window.__watch.shown !== null"), 120, "the last token")
        if kind == "app":
            wait_until(lambda: app.js("return window.__watch.formatted !== null"), 120, "the formatted answer")
        w = app.js("return window.__watch")
        wait_until(lambda: server.last_write_at is not None, 30, "the server's last byte")
        last_byte_ms = server.last_write_at * 1000
        out["shown"] = w["shown"] - last_byte_ms
        if w.get("formatted") is not None:
            out["formatted"] = w["formatted"] - last_byte_ms
        if not rate:
            r = app.js(GAPS)
            out["max_gap"] = frame_figures(r["gaps"], r["stamps"])["max_gap"]
            out["after_send"] = w["shown"] - (sent_at + wall_minus_monotonic) * 1000
        return out
    finally:
        app.stop()
        dirs.remove()


def describe(kind, out):
    parts = []
    if "fps" in out:
        parts.append(f"{out['fps']:.0f} frames/s, p95 {out['p95']:.1f} ms, {out['cpu']:.2f} core")
    if "max_gap" in out:
        parts.append(f"longest gap {out['max_gap']:.0f} ms")
    parts.append(f"shown +{out['shown']:.0f} ms")
    if "formatted" in out:
        parts.append(f"formatted +{out['formatted']:.0f} ms")
    if "threads" in out:
        parts.append("threads " + ", ".join(f"{k} {v:.2f}" for k, v in out["threads"].items()))
        p = out["page"]
        parts.append(f"page: frame callbacks {p['raf']:.3f}, style+layout {p['layout']:.3f}, timers "
                     f"{p['timers']:.3f} core, {p['frames']:.0f} frames/s")
    return f"{kind}: " + "; ".join(parts)


def streaming(ns, xvfb, server):
    template = stream_template(ns, xvfb, server)
    targets = {100: (58, 20, 0.25), 300: (58, 20, 0.4), 1000: (55, 33, 0.8)}
    try:
        for size in ns.sizes:
            for rate in ns.speeds:
                runs = {"app": [], "floor": []}
                for i in range(ns.runs):
                    for kind in (("app", "floor") if i % 2 == 0 else ("floor", "app")):
                        if kind == "floor" and not ns.floor:
                            continue
                        perf = None
                        if ns.perf and i < 2:
                            perf = os.path.join(ns.perf, f"{size}-{rate}-{kind}.data")
                        out = one_stream(ns, xvfb, server, template, kind, size, rate, rate * ns.rate_seconds,
                                         perf=perf)
                        runs[kind].append(out)
                        print(f"  {size} {rate} tokens/s {describe(kind, out)}", flush=True)
                fps_t, p95_t, cpu_t = targets.get(rate, (None, None, None))
                app, floor = runs["app"], runs["floor"]
                line = (f"{size} {rate} tokens/s: {median_range([o['fps'] for o in app])} frames/s (target >= {fps_t}), "
                        f"p95 gap {median_range([o['p95'] for o in app], '{:.1f}')} ms (target <= {p95_t}), web "
                        f"process {median_range([o['cpu'] for o in app], '{:.2f}')} core (target <= {cpu_t}), last "
                        f"token shown {median_range([o['shown'] for o in app])} ms after the server's last byte")
                if floor:
                    ratio = statistics.median(o["cpu"] for o in app) / max(1e-6, statistics.median(o["cpu"] for o in floor))
                    line += (f"; floor {median_range([o['fps'] for o in floor])} frames/s, p95 "
                             f"{median_range([o['p95'] for o in floor], '{:.1f}')} ms, "
                             f"{median_range([o['cpu'] for o in floor], '{:.2f}')} core, shown "
                             f"{median_range([o['shown'] for o in floor])} ms; CPU ratio to the floor {ratio:.2f}")
                print(line, flush=True)
            for count in ns.full_speed:
                runs = {"app": [], "floor": []}
                for i in range(ns.runs):
                    for kind in (("app", "floor") if i % 2 == 0 else ("floor", "app")):
                        if kind == "floor" and not ns.floor:
                            continue
                        out = one_stream(ns, xvfb, server, template, kind, size, None, count)
                        runs[kind].append(out)
                        print(f"  {size} {count} tokens at full speed {describe(kind, out)}, shown "
                              f"{out['after_send']:.0f} ms after the send", flush=True)
                app, floor = runs["app"], runs["floor"]
                target = 500 if count <= 5000 else 1500
                line = (f"{size} {count} tokens at full speed: last token shown {median_range([o['shown'] for o in app])} "
                        f"ms after the server's last byte (target <= 150), fully formatted "
                        f"{median_range([o['formatted'] for o in app])} ms after it (target <= {target}), longest "
                        f"frame gap {median_range([o['max_gap'] for o in app])} ms (target <= 50)")
                if floor:
                    line += (f"; floor shown {median_range([o['shown'] for o in floor])} ms, longest gap "
                             f"{median_range([o['max_gap'] for o in floor])} ms")
                print(line, flush=True)
    finally:
        template.remove()


def long_session_stream(ns, xvfb, server):
    template = stream_template(ns, xvfb, server)
    try:
        for size in ns.sizes:
            runs = [one_stream(ns, xvfb, server, template, "app", size, 50, 50 * ns.rate_seconds, "Turns 1000")
                    for _ in range(ns.runs)]
            for out in runs:
                print(f"  {size} 50 tokens/s into 1,000 turns {describe('app', out)}", flush=True)
            print(f"{size} 50 tokens/s into a 1,000-turn session: {median_range([o['fps'] for o in runs])} frames/s "
                  f"(target >= 55), p95 gap {median_range([o['p95'] for o in runs], '{:.1f}')} ms (target <= 33), "
                  f"web process {median_range([o['cpu'] for o in runs], '{:.2f}')} core (target <= 0.3)", flush=True)
    finally:
        template.remove()


SEND_WAIT_SETTLED = """
const [mark] = arguments;
const t = document.querySelector('textarea[name="prompt"]');
const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
set.call(t, 'Prompt ' + mark); t.dispatchEvent(new Event('input', {bubbles: true}));
t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
const check = () => {
  const rows = document.querySelectorAll('[data-chat-id]');
  const last = rows[rows.length - 1];
  const sending = document.querySelector('.streaming-caret, [role="progressbar"]');
  if (last && !sending && last.textContent.includes(mark) && !t.disabled) setTimeout(() => done(true), 50);
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""


def prompts_memory(ns, xvfb, server):
    """100 prompts answered in one session: what the web process keeps per prompt."""
    template = stream_template(ns, xvfb, server)
    dirs = CopiedDirs(template)
    try:
        app = App(ns.corvala, xvfb, dirs, ns.sizes[0])
        try:
            open_for_stream(app, "app", "Short")
            web = app.web()
            server.rate = None
            marks = [pss_mib(web)]
            for i in range(1, 101):
                mark = f"MARK-{i:03d}-END"
                server.tokens = answer_tokens(500)[:-1] + ["\n\n" + mark]
                app.run_async(SEND_WAIT_SETTLED, mark)
                if i in (10, 100):
                    time.sleep(5)
                    marks.append(pss_mib(web))
            print(f"{ns.sizes[0]} 100 prompts of 500-token answers in one session: web process {marks[0]:.0f} MiB "
                  f"before, {marks[1]:.0f} after 10, {marks[2]:.0f} after 100: {(marks[2] - marks[0]) / 100:.2f} MiB "
                  f"per prompt from the start, {(marks[2] - marks[1]) / 90:.2f} from the 10th on (target <= 0.3)",
                  flush=True)
        finally:
            app.stop()
    finally:
        dirs.remove()
        template.remove()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvala", required=True)
    ap.add_argument("--floor", help="the program built with bench/ui/floor as its page")
    ap.add_argument("--reference", help="bench/shell's reference_window, for the start-up ratio")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rate-seconds", type=int, default=20)
    ap.add_argument("--sizes", nargs="*", default=list(SIZES), choices=list(SIZES))
    ap.add_argument("--speeds", nargs="*", type=int, default=[100, 300, 1000])
    ap.add_argument("--full-speed", nargs="*", type=int, default=[5000, 20000])
    ap.add_argument("--profile", action="store_true", help="CPU per thread and the page's own time, paced answers")
    ap.add_argument("--perf", help="a folder for perf records of the first paced answer per size and speed")
    ap.add_argument("--only", nargs="*", default=["startup", "sessions", "open", "stream", "long", "memory"])
    ns = ap.parse_args()
    if not shutil.which("WebKitWebDriver"):
        sys.exit("WebKitWebDriver is needed (webkit2gtk-driver)")
    if ns.perf:
        os.makedirs(ns.perf, exist_ok=True)
    xvfb = Xvfb()
    server = FakeOllama()
    try:
        if "startup" in ns.only and ns.reference:
            startup_vs_bare(ns, xvfb, server, 10)
        if "sessions" in ns.only:
            startup_sessions(ns, xvfb, server, ns.runs)
        if "open" in ns.only:
            long_sessions(ns, xvfb, server)
        if "stream" in ns.only:
            streaming(ns, xvfb, server)
        if "long" in ns.only:
            long_session_stream(ns, xvfb, server)
        if "memory" in ns.only:
            prompts_memory(ns, xvfb, server)
    finally:
        server.stop()
        xvfb.stop()


if __name__ == "__main__":
    main()
