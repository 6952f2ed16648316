"""Interface benchmarks in the real window (run by hand; never part of ctest).

    cmake --build build --target corvala                       # the program with its interface
    cmake --build build-bench --target reference_window         # see bench/shell/measure.py
    python3 bench/ui/measure.py --corvala build/corvala --reference build-bench/reference_window

The program runs under Xvfb against a loopback Ollama stand-in, driven over WebDriver as the
end-to-end suite drives it; databases come from bench/ui/generate.py. In the page an
animation-frame gap logger records every frame (WebKitGTK has no long-task entries). Printed:
- start-up: exec until the Sessions screen asks the server for its models, against a bare
  WebKitGTK window's first page request (interleaved runs, medians);
- start-up with 10,000 sessions against 50 (exec until the first row is shown), the longest frame
  gap in the 3 s after that (the page's own start-up work) and while the list changes (a rename);
- opening a session of 1,000 and 5,000 turns: click until the first bubbles are painted, the web
  process's memory against an empty chat, frames while scrolling through it;
- a 20,000-token answer at full speed: send until the last token is shown, against the server's
  own delivery time; when the request reached the server (the chat is new, so the session is made
  first); and the longest frame gap;
- an answer at 50 tokens/s into a 1,000-turn session: frames per second, p95 frame gap and the
  web process's CPU.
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
from webdriver import Driver, UserDirs, Xvfb, program_env, web_process  # noqa: E402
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
    """What the bare window's page asks for: it records the request and tells the window to exit."""

    def __init__(self):
        self.first_call_at = None
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if bench.first_call_at is None:
                    bench.first_call_at = time.monotonic()
                body = b'{"mode":"exit"}'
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


SEND_AND_WAIT = """
const [mark] = arguments;
const t = document.querySelector('textarea[name="prompt"]');
const t0 = performance.now();
t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
const check = () => {
  const bubbles = document.querySelectorAll('[data-chat-id]');
  const last = bubbles[bubbles.length - 1];
  if (last && last.textContent.includes(mark))
    requestAnimationFrame(() => done([performance.timeOrigin + t0, performance.now() - t0]));
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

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


# ---- scenarios ------------------------------------------------------------------------------------

def startup_vs_bare(ns, xvfb, server, runs):
    dirs = UserDirs()
    write_settings(dirs, server.url)
    env = program_env(xvfb.display, dirs)
    ref = ReferenceServer()
    cv, bare = [], []
    try:
        for _ in range(runs + 1):
            for binary, out in ((ns.reference, bare), (ns.corvala, cv)):
                server.tags_at = None
                ref.first_call_at = None
                t0 = time.monotonic()
                p = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
                deadline = t0 + 30
                while time.monotonic() < deadline:
                    seen = server.tags_at if binary == ns.corvala else ref.first_call_at
                    if seen:
                        out.append(seen - t0)
                        break
                    time.sleep(0.002)
                time.sleep(0.3)
                if p.poll() is None:
                    os.killpg(p.pid, 9)
                p.wait()
    finally:
        ref.stop()
        dirs.remove()
    cv, bare = cv[1:], bare[1:]  # the first pair warms the file cache
    a, b = statistics.median(cv), statistics.median(bare)
    print(f"exec -> Sessions screen: corvala {a * 1000:.0f} ms, bare WebKitGTK window {b * 1000:.0f} ms, "
          f"ratio {a / b:.2f} (target <= 1.3)", flush=True)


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


def long_sessions(ns, xvfb, server):
    def fill(db):
        generate.add_turns(db, generate.add_session(db, "Small"), 2)
        generate.add_turns(db, generate.add_session(db, "Turns 1000"), 1000)
        generate.add_turns(db, generate.add_session(db, "Turns 5000"), 5000)

    dirs = make_database(ns.corvala, xvfb, server, fill)
    try:
        for title in ("Turns 1000", "Turns 5000"):
            app = App(ns.corvala, xvfb, dirs)
            try:
                app.wait_js("document.querySelectorAll('[data-session-id]').length >= 3")
                time.sleep(2)
                web = web_process(app.root_pid)
                empty = pss_mib(web)
                ms = app.run_async(CLICK_AND_WAIT, title)
                session = app.driver.execute(
                    "return [...document.querySelectorAll('[data-session-id]')]"
                    ".find((r) => r.textContent.trim() === arguments[0]).getAttribute('data-session-id');", title)
                fetch_ms, count = app.run_async(BRIDGE_FETCH, session)
                time.sleep(3)
                opened = pss_mib(web)
                app.driver.execute(GAP_LOGGER)
                app.run_async(SCROLL_THROUGH, 600)
                r = app.driver.execute(GAPS)
                f = frame_figures(r["gaps"], r["stamps"])
                print(f"open {title}: first bubbles {ms:.0f} ms after the click (target {'300' if '1000' in title else '500'}"
                      f" ms; the bridge fetch of its {count} chats alone takes {fetch_ms:.0f} ms); web process {opened - empty:.0f} MiB above the empty chat ({empty:.0f} -> {opened:.0f}; "
                      f"target <= 150); scrolling {f['fps']:.1f} frames/s, longest gap {f['max_gap']:.0f} ms "
                      f"(target >= 50 frames/s)", flush=True)
            finally:
                app.stop()
    finally:
        dirs.remove()


def streaming(ns, xvfb, server):
    mark = "END-MARK-7731"
    dirs = make_database(ns.corvala, xvfb, server,
                         lambda db: generate.add_turns(db, generate.add_session(db, "Turns 1000"), 1000))
    try:
        # Full speed, from a new chat.
        server.tokens, server.rate = answer_tokens(20000, mark), None
        app = App(ns.corvala, xvfb, dirs)
        try:
            app.wait_js("document.querySelector('[data-session-id]') && document.querySelector('textarea[name=\"prompt\"]')")
            time.sleep(2)
            set_prompt(app, "Write a long answer.")
            app.driver.execute(GAP_LOGGER)
            wall_minus_monotonic = time.time() - time.monotonic()
            sent_at, page_ms = app.run_async(SEND_AND_WAIT, mark)
            r = app.driver.execute(GAPS)
            f = frame_figures(r["gaps"], r["stamps"])
            delivery = (server.last_write_at - server.request_at) * 1000
            # The chat is new: the session is made (and the list read again) before the prompt goes.
            request_ms = (server.request_at + wall_minus_monotonic) * 1000 - sent_at
            print(f"20,000 tokens at full speed: last token shown {page_ms:.0f} ms after the send, the server "
                  f"delivered in {delivery:.0f} ms, ratio {page_ms / delivery:.2f} (target <= 1.5); the request "
                  f"reached the server {request_ms:.0f} ms after the send; longest frame gap {f['max_gap']:.0f} ms "
                  f"(target <= 100)", flush=True)
        finally:
            app.stop()

        # 50 tokens/s into the 1,000-turn session.
        seconds = ns.rate_seconds
        server.tokens, server.rate = answer_tokens(50 * seconds, mark), 50
        app = App(ns.corvala, xvfb, dirs)
        try:
            app.wait_js("document.querySelectorAll('[data-session-id]').length >= 2")
            app.run_async(CLICK_AND_WAIT, "Turns 1000")
            time.sleep(2)
            app.driver.execute(f"const el = {open_chat_scroller()}; el.scrollTop = el.scrollHeight;")
            time.sleep(1)
            set_prompt(app, "Another long answer, please.")
            web = web_process(app.root_pid)
            app.driver.execute("setTimeout(() => document.querySelector('textarea[name=\"prompt\"]')"
                               ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, "
                               "cancelable: true})), 0);")
            time.sleep(3)
            app.driver.execute(GAP_LOGGER)
            c0, t0 = cpu_seconds(web), time.monotonic()
            time.sleep(seconds - 6)
            c1, t1 = cpu_seconds(web), time.monotonic()
            r = app.driver.execute(GAPS)
            f = frame_figures(r["gaps"], r["stamps"])
            print(f"50 tokens/s into a 1,000-turn session: median {f['median_fps']:.0f} frames/s (target >= 55), "
                  f"p95 frame gap {f['p95_gap']:.1f} ms (target <= 33), web process {(c1 - c0) / (t1 - t0):.2f} "
                  f"core (target <= 0.3)", flush=True)
        finally:
            app.stop()
    finally:
        dirs.remove()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvala", required=True)
    ap.add_argument("--reference", help="bench/shell's reference_window, for the start-up ratio")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rate-seconds", type=int, default=30)
    ap.add_argument("--only", nargs="*", default=["startup", "sessions", "open", "stream"])
    ns = ap.parse_args()
    if not shutil.which("WebKitWebDriver"):
        sys.exit("WebKitWebDriver is needed (webkit2gtk-driver)")
    xvfb = Xvfb()
    server = FakeOllama()
    try:
        if "startup" in ns.only and ns.reference:
            startup_vs_bare(ns, xvfb, server, ns.runs * 2)
        if "sessions" in ns.only:
            startup_sessions(ns, xvfb, server, ns.runs)
        if "open" in ns.only:
            long_sessions(ns, xvfb, server)
        if "stream" in ns.only:
            streaming(ns, xvfb, server)
    finally:
        server.stop()
        xvfb.stop()


if __name__ == "__main__":
    main()
