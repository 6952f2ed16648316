"""Shell benchmarks against a bare WebKitGTK window (run by hand; never part of ctest).

    cmake -S . -B build-bench -G Ninja -DCORVALA_BUILD_BENCH=ON -DCORVALA_BUILD_WEB=OFF \\
          -DCORVALA_WEB_DIST=$PWD/bench/shell/dist
    cmake --build build-bench --target corvala reference_window
    python3 bench/shell/measure.py --corvala build-bench/corvala --reference build-bench/reference_window

Both programs load a page that makes one bridge call and then fetches /first-call from the
bench server on 127.0.0.1:47817, which answers what to do next:
- start-up: exec until the first bridge call reached the bench server (median of runs);
- memory: PSS of the process and all its descendants 5 s after start;
- round trip of `default_settings` from the page (median), and ordered channel throughput of
  `pull_model` against this server's /api/pull (corvala only).
"""

import argparse
import http.server
import json
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from webdriver import UserDirs, Xvfb, descendants, program_env  # noqa: E402

PORT = 47817
PULL_MESSAGES = 100000


class Bench:
    def __init__(self):
        self.mode = {"mode": "exit"}
        self.first_call = threading.Event()
        self.first_call_at = None
        self.results = None
        self.results_ready = threading.Event()
        pull_body = b"".join(
            (json.dumps({"status": "pulling", "digest": "d", "total": PULL_MESSAGES, "completed": i}) + "\n").encode()
            for i in range(PULL_MESSAGES))
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def reply(self, body, ctype="application/json"):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == "/first-call":
                    bench.first_call_at = time.monotonic()
                    bench.first_call.set()
                self.reply(json.dumps(bench.mode).encode())

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path == "/api/pull":
                    self.reply(pull_body, "application/x-ndjson")
                    return
                if self.path == "/results":
                    bench.results = json.loads(body)
                    bench.results_ready.set()
                self.reply(b"{}")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        # A program killed mid-request is expected here.
        self.server.handle_error = lambda request, address: None
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reset(self, mode):
        self.mode = mode
        self.first_call.clear()
        self.first_call_at = None
        self.results = None
        self.results_ready.clear()


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def launch(binary, env):
    return subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(p):
    if p.poll() is None:
        os.killpg(p.pid, 9)
    p.wait()


def startup(bench, binary, env, runs):
    times = []
    for _ in range(runs):
        bench.reset({"mode": "exit"})
        t0 = time.monotonic()
        p = launch(binary, env)
        ok = bench.first_call.wait(30)
        if ok:
            times.append(bench.first_call_at - t0)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            pass
        stop(p)
        if not ok:
            raise RuntimeError(f"{binary} made no bridge call")
    return statistics.median(times)


def memory(bench, binary, env):
    bench.reset({"mode": "stay"})
    p = launch(binary, env)
    time.sleep(5)
    kib = pss_kib(p.pid)
    stop(p)
    return kib


def bridge(bench, binary, env):
    bench.reset({"mode": "measure", "rounds": 2000})
    p = launch(binary, env)
    ok = bench.results_ready.wait(120)
    stop(p)
    if not ok:
        raise RuntimeError("no results from the page")
    return bench.results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvala", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ns = ap.parse_args()
    bench = Bench()
    xvfb = Xvfb()
    dirs = UserDirs()
    try:
        dirs.write_settings(f'[appearance]\ncolor-mode = "system"\n\n[ollama]\nuri = "http://127.0.0.1:{PORT}"\n')
        env = program_env(xvfb.display, dirs)
        # Warm the file cache once for both.
        startup(bench, ns.reference, env, 1)
        startup(bench, ns.corvala, env, 1)
        # Alternate the two, so that a busy machine slows both alike.
        ref_runs, cv_runs = [], []
        for _ in range(ns.runs):
            ref_runs.append(startup(bench, ns.reference, env, 1))
            cv_runs.append(startup(bench, ns.corvala, env, 1))
        ref_start = statistics.median(ref_runs)
        cv_start = statistics.median(cv_runs)
        ref_mem = memory(bench, ns.reference, env)
        cv_mem = memory(bench, ns.corvala, env)
        r = bridge(bench, ns.corvala, env)
        if "error" in r:
            raise RuntimeError(r["error"])
        rounds = sorted(r["rounds"])
        print(f"start-up to first bridge call: corvala {cv_start * 1000:.0f} ms, reference {ref_start * 1000:.0f} ms, "
              f"ratio {cv_start / ref_start:.3f} (target <= 1.15)")
        print(f"PSS after 5 s (all processes): corvala {cv_mem / 1024:.1f} MiB, reference {ref_mem / 1024:.1f} MiB, "
              f"ratio {cv_mem / ref_mem:.3f} (target <= 1.15)")
        print(f"default_settings round trip (per call, groups of 20): median {statistics.median(rounds) * 1000:.0f} us, "
              f"p90 {rounds[int(len(rounds) * 0.9)] * 1000:.0f} us (target median <= 1 ms)")
        print(f"channel throughput: {r['messages']} messages in {r['seconds']:.3f} s = "
              f"{r['messages'] / r['seconds']:.0f}/s, ordered={r['ordered']} (target >= 20000/s)")
    finally:
        bench.server.shutdown()
        xvfb.stop()
        dirs.remove()


if __name__ == "__main__":
    main()
