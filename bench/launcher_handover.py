#!/usr/bin/env python3
"""What a later start costs when Veltrik already runs, in one run of this script:

    tests/harness/desktop-session.sh -- python3 bench/launcher_handover.py --build build [--runs 15]

Starts veltrik-test as the session's one instance, then times, start to exit, the launcher
(`veltrik --settings`), the same through `sh -c` (as a compositor's exec runs it), the same
request as a `gdbus call`, the whole program asked the same (`veltrik-test --settings`, which
loads GTK and WebKit before it hands over), and /bin/true for the cost of any process here.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
from shellkit import Program  # noqa: E402


def timed(argv, runs):
    xs = []
    for _ in range(runs):
        t0 = time.monotonic()
        subprocess.run(argv, check=True, capture_output=True)
        xs.append((time.monotonic() - t0) * 1000.0)
    return f"median {statistics.median(xs):6.1f} ms, best {min(xs):6.1f} ms"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=15)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    app = Program(binary=os.path.join(build, "veltrik-test"), env={"VELTRIK_TEST_SINGLE_INSTANCE": "1"})
    try:
        app.connect()
        app.wait_loaded()
        launcher = os.path.join(build, "veltrik")
        gdbus = ["gdbus", "call", "--session", "--dest", "app.veltrik.desktop.client", "--object-path",
                 "/app/veltrik/desktop/client", "--method", "org.freedesktop.Application.ActivateAction", "settings",
                 "[]", "{}"]
        for name, argv in [("veltrik --settings (launcher)", [launcher, "--settings"]),
                           ("sh -c 'veltrik --settings'", ["/bin/sh", "-c", launcher + " --settings"]),
                           ("gdbus call … ActivateAction settings", gdbus),
                           ("veltrik-test --settings (whole program)",
                            ["env", "VELTRIK_TEST_SINGLE_INSTANCE=1", os.path.join(build, "veltrik-test"), "--settings"]),
                           ("/bin/true", ["/bin/true"])]:
            print(f"{name:42} {timed(argv, args.runs)}")
    finally:
        app.stop()


if __name__ == "__main__":
    main()
