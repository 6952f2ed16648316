"""Where the web process's time goes while an answer streams (run by hand; never part of ctest).

    python3 bench/ui/profile.py --corvala build-bench/corvala [--rate 1000] [--size 1920x1080] [--perf]

One paced answer (as measure.py's `rates`) into a short session, or one at full speed (--rate 0).
In the page, the interface's own script is timed where it runs: the channel's message handler,
animation-frame callbacks and timers (Solid's effects run inside them); what the main thread spends
beyond that is the engine's own work for the page (style, layout, painting, the bridge's delivery,
collection on the main thread). Printed: the split of the main thread, the other threads, and with
--perf the main thread's samples by library (perf must be installed).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import measure  # noqa: E402
from measure import MARK, WAIT_FORMATTED, WAIT_SHOWN, WATCH_MARK, answer_tokens, thread_cpu  # noqa: E402

TIMERS = """
const t = window.__prof = {channel: 0, raf: 0, timeout: 0, n: {channel: 0, raf: 0, timeout: 0}};
const wrap = (kind, fn) => function (...a) {
  const t0 = performance.now();
  try { return fn.apply(this, a); } finally { t[kind] += performance.now() - t0; t.n[kind] += 1; }
};
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (fn) => raf(wrap('raf', fn));
const st = window.setTimeout.bind(window);
window.setTimeout = (fn, ms, ...a) => typeof fn === 'function' ? st(wrap('timeout', fn), ms, ...a) : st(fn, ms, ...a);
const bridge = window.__CORVALA__;
const channel = bridge.channel.bind(bridge);
bridge.channel = (fn) => channel(wrap('channel', fn));
"""

# When the answer's caret goes (its end was handled) and when the mark came into the document.
WATCH_END = """
window.__end = {caretGone: null, markIn: null};
const obs = new MutationObserver((records) => {
  const now = performance.timeOrigin + performance.now();
  for (const r of records) {
    for (const n of r.removedNodes)
      if (n.nodeType === 1 && n.classList.contains('streaming-caret')) window.__end.caretGone ??= now;
    const has = (n) => (n.nodeType === 3 ? n.data : n.textContent || '').includes(arguments[0]);
    if (r.type === 'characterData' ? has(r.target) : [...r.addedNodes].some(has)) window.__end.markIn ??= now;
  }
});
obs.observe(document.body, {subtree: true, childList: true, characterData: true});
"""

READ = "const t = window.__prof; return {channel: t.channel, raf: t.raf, timeout: t.timeout, n: t.n};"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvala", required=True)
    ap.add_argument("--rate", type=int, default=1000, help="tokens/s; 0 for full speed")
    ap.add_argument("--tokens", type=int, default=0, help="answer length (default: 16 s at the rate, or 5,000)")
    ap.add_argument("--size", default="1200x850")
    ap.add_argument("--perf", action="store_true")
    ns = ap.parse_args()
    size = measure.parse_size(ns.size)
    xvfb = measure.BigXvfb()
    server = measure.FakeOllama()
    ns_m = argparse.Namespace(corvala=ns.corvala)
    dirs = measure.short_session_db(ns_m, xvfb, server)
    seconds = 16
    count = ns.tokens or (ns.rate * seconds if ns.rate else 5000)
    server.tokens, server.rate = answer_tokens(count, MARK), (ns.rate or None)
    try:
        app = measure.start_in_session(ns_m, xvfb, dirs, size, "Short")
        try:
            web = measure.web_process(app.root_pid)
            app.driver.execute(TIMERS)
            app.driver.execute(WATCH_MARK, MARK)
            app.driver.execute(WATCH_END, MARK)
            measure.set_prompt(app, "Another long answer, please.")
            perf = None
            data = tempfile.mktemp(suffix=".perf")
            if ns.rate:
                app.driver.execute(measure.SEND)
                time.sleep(3)
            p0, s0, t0 = app.driver.execute(READ), thread_cpu(web), time.monotonic()
            if ns.perf:
                perf = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "999", "-g", "-t", str(web),
                                         "-o", data], stdout=subprocess.DEVNULL, stderr=open(data + ".log", "w"))
                time.sleep(0.5)
            if ns.rate:
                time.sleep(seconds - 6)
            else:
                app.driver.execute(measure.SEND)
                app.run_async(WAIT_SHOWN, timeout=120)
                app.run_async(WAIT_FORMATTED, timeout=120)
            p1, s1, t1 = app.driver.execute(READ), thread_cpu(web), time.monotonic()
            if perf:
                perf.send_signal(2)
                perf.wait()
            span = t1 - t0
            main_cpu = (s1.get("main", 0) - s0.get("main", 0)) / span
            script = {k: (p1[k] - p0[k]) / 1000 / span for k in ("channel", "raf", "timeout")}
            calls = {k: (p1["n"][k] - p0["n"][k]) / span for k in ("channel", "raf", "timeout")}
            print(f"{ns.size} {'full speed' if not ns.rate else f'{ns.rate} tokens/s'}, {span:.1f} s: main thread "
                  f"{main_cpu:.2f} core = our script {sum(script.values()):.2f} (channel {script['channel']:.3f} "
                  f"in {calls['channel']:.0f} calls/s, frames {script['raf']:.3f} in {calls['raf']:.0f}/s, timers "
                  f"{script['timeout']:.3f} in {calls['timeout']:.0f}/s) + the engine {main_cpu - sum(script.values()):.2f}")
            if ns.rate:
                shown = app.run_async(WAIT_SHOWN, timeout=60)
            else:
                shown = app.driver.execute("return window.__mark.shown;")
            end = app.driver.execute("return window.__end;")
            last_byte = (server.last_write_at + time.time() - time.monotonic()) * 1000
            print(f"after the server's last byte: the mark in the document {end['markIn'] - last_byte:.0f} ms, the "
                  f"answer's end handled {end['caretGone'] - last_byte:.0f} ms, the mark shown {shown - last_byte:.0f} ms")
            print("threads: " + measure.fmt_split(measure.split_of(s0, s1, span)))
            if perf:
                out = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso", "--stdio",
                                      "-g", "none", "--percent-limit", "1"], capture_output=True, text=True)
                out = out.stdout or out.stderr
                print("\n".join(line for line in out.splitlines() if line and not line.startswith("#")))
                out = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso,sym", "--stdio",
                                      "-g", "none", "--percent-limit", "0.7"], capture_output=True, text=True)
                print("\n".join(line for line in (out.stdout or out.stderr).splitlines()
                                if line and not line.startswith("#")))
                os.unlink(data)
        finally:
            app.stop()
    finally:
        dirs.remove()
        server.stop()
        xvfb.stop()


if __name__ == "__main__":
    main()
