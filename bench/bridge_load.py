#!/usr/bin/env python3
"""Load through the real page bridge of veltrik-test, against the mock Messages API.

    tests/harness/desktop-session.sh -- python3 bench/bridge_load.py --build build [--calls 64] [--sequential 100]

1. Burst: `--calls` enhance_text calls at once from the settings page, against a mock that
   answers each after 1 s. Reports the total time (about one call when nothing serialises),
   and the program's threads, open files and memory before, at the peak and afterwards.
2. Connection reuse: `--sequential` calls one after another against the mock over TLS with
   a throw-away CA; reports the TLS handshakes (connections the mock accepted).
Figures are printed, not asserted.
"""
import argparse
import os
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))
from engine_support import make_ca, make_server_cert  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import Program  # noqa: E402

BURST = """
  const { invoke } = await import('/js/bridge.js');
  const t0 = performance.now();
  const all = await Promise.allSettled(Array.from({ length: %d }, (_, i) => invoke('enhance_text',
      { text: 'burst draft ' + i, preset: 'default' })));
  return [performance.now() - t0, all.filter((r) => r.status === 'fulfilled').length];
"""
SEQUENTIAL = """
  const { invoke } = await import('/js/bridge.js');
  let ok = 0;
  for (let i = 0; i < %d; i++) {
    try { await invoke('enhance_text', { text: 'call ' + i, preset: 'default' }); ok++; } catch (e) {}
  }
  return ok;
"""


def proc_figures(pid):
    """Threads, open file descriptors, RSS and PSS (kB) of one process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return {"threads": threads, "fds": fds, "rss_kb": rss, "pss_kb": pss}


def show(label, fig):
    print(f"  {label:<10} threads {fig['threads']:>3}  fds {fig['fds']:>3}  RSS {fig['rss_kb'] / 1024:7.1f} MB  "
          f"PSS {fig['pss_kb'] / 1024:7.1f} MB")


def start(build, mock, extra_env=None):
    env = {"VELTRIK_HOSTED_URL": mock.url("/v1/enhance"), "VELTRIK_ANTHROPIC_URL": mock.url("/v1/messages")}
    env.update(extra_env or {})
    app = Program(binary=os.path.join(build, "veltrik-test"), env=env)
    app.connect()
    app.wait_loaded()
    return app


def burst(build, calls):
    mock = MockApi(echo=True)
    app = start(build, mock)
    try:
        mock.set_default({"echo": True, "delay_ms": 1000})
        app.eval("settings", BURST % 1)  # warm: the shared client exists, one connection made
        before = proc_figures(app.pid)
        peak = dict(before)
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                fig = proc_figures(app.pid)
                for k in peak:
                    peak[k] = max(peak[k], fig[k])
                stop.wait(0.05)

        t = threading.Thread(target=sample, daemon=True)
        t.start()
        wall0 = time.monotonic()
        total_ms, ok = app.eval("settings", BURST % calls)
        wall = time.monotonic() - wall0
        stop.set()
        t.join()
        after = proc_figures(app.pid)
        conns = len({r["conn"] for r in mock.requests()})
        print(f"burst: {calls} enhance_text at once, mock answers after 1 s: {ok}/{calls} answered; "
              f"all answered after {total_ms / 1000:.2f} s in the page ({wall:.2f} s seen by the bench; "
              f"one call = 1.0 s + overhead); {conns} connections for {calls + 1} calls")
        show("before", before)
        show("peak", peak)
        show("after", after)
    finally:
        app.stop()
        mock.stop()


def sequential(build, calls):
    with tempfile.TemporaryDirectory(prefix="vl-bench-ca-") as d:
        ca = make_ca(d)
        cert, key = make_server_cert(d, ca)
        mock = MockApi(tls_cert=cert, tls_key=key, echo=True)
        app = start(build, mock, {"SSL_CERT_FILE": ca[0], "SSL_CERT_DIR": d})
        try:
            ok = app.eval("settings", SEQUENTIAL % calls)
            conns = len({r["conn"] for r in mock.requests()})
            print(f"connection reuse: {calls} sequential enhance_text over TLS (test CA): {ok} answered, "
                  f"{conns} TLS handshake(s) (connections accepted by the mock)")
        finally:
            app.stop()
            mock.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--calls", type=int, default=64)
    ap.add_argument("--sequential", type=int, default=100)
    args = ap.parse_args()
    burst(args.build, args.calls)
    sequential(args.build, args.sequential)


if __name__ == "__main__":
    main()
