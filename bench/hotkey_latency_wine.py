#!/usr/bin/env python3
"""Hotkey run latency of veltrik.exe under Wine, against `wine notepad` and a mock that answers
at once. A Wine figure: Wine's clipboard, keys and window messages are not Windows' own.

    tests/harness/desktop-session.sh --no-keyring --no-notify -- \\
        python3 bench/hotkey_latency_wine.py --build build-windows [--runs 10]

Before each press a draft is typed and selected in notepad and another program puts text, a
registered format and a file list on the clipboard. Ctrl+Alt+P goes down and up through XTest;
the press's moment is taken on CLOCK_MONOTONIC_RAW just before the key-down is flushed, the
clock Wine's steady clock reads, so the program's "[timeline]" lines (VELTRIK_TIMELINE=1) and
notepad_probe's stamps line up with it. Measured from the press:
  * the request at the mock (fixed pauses: 150 + 120 ms),
  * notepad showing the reply (notepad_probe polls its text every ms; 150 + 120 + 40 ms),
  * the run's end, the clipboard put back (150 + 120 + 40 + 250 + 500 ms: the last is the
    quiet time after notepad's fetch of the reply).
The overhead is what is measured above those pauses. Last, the timeline of one run.
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows", "notepad"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))
from mockctl import MockApi  # noqa: E402
import winedesk  # noqa: E402
from winedesk import Notepad, Veltrik, clip, wait_until, wineserver_wait  # noqa: E402

FIXED = {"request": 150 + 120, "paste": 150 + 120 + 40, "over": 150 + 120 + 40 + 250 + 500}
REPLY = "The structured prompt from the mock."


def raw_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


class Keys:
    """Ctrl+Alt+P through XTest, with the key-down's moment."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.t = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(None)
        self.codes = [self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(k.encode()))
                      for k in ("Control_L", "Alt_L", "p")]

    def hotkey(self):
        """(raw ms, wall ms) of the key-down."""
        for c in self.codes:
            self.t.XTestFakeKeyEvent(self.d, c, 1, 0)
        at, wall = raw_ms(), time.time() * 1000.0
        self.x.XFlush(self.d)
        for c in reversed(self.codes):
            self.t.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.x.XFlush(self.d)
        return at, wall


def one_run(i, notepad, app, mock, keys):
    """The rows of one run's timeline, in ms after the key-down."""
    notepad.focus()
    notepad.type_and_select("draft number %d for the bench" % i)
    assert clip("set-formats")[0] == 0
    requests, lines, ended = len(mock.requests()), len(app.timeline()), app.runs_over()
    stamps = os.path.join(os.environ["VL_BENCH_DIR"], "watch-%d" % i)
    with open(stamps, "wb") as out:
        watcher = subprocess.Popen([os.environ["WINE_RUN"], os.environ["NOTEPAD_PROBE"], "watch", REPLY],
                                   env=winedesk.wine_env(), stdin=subprocess.DEVNULL, stdout=out)

    def watcher_said():
        with open(stamps) as f:
            return f.read().split()

    wait_until(lambda: watcher_said() or watcher.poll() is not None, 30, "the watcher reading notepad")
    assert watcher_said() == ["watching"], watcher_said()
    at, wall = keys.hotkey()
    app.wait_run_over(ended + 1)
    assert watcher.wait(timeout=30) == 0
    shown = float(watcher_said()[1])
    rows = [(ms - at, step) for ms, step in app.timeline()[lines:]]
    rows += [(r["time"] * 1000.0 - wall, "mock got " + r["path"]) for r in mock.requests()[requests:]]
    rows.append((shown - at, "notepad shows the reply"))
    rows.append((0.0, "Ctrl+Alt+P down (XTest)"))
    return sorted(rows)


def first(rows, what):
    return next(at for at, step in rows if step.startswith(what))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-windows"))
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("VL_WINE_ROOT", build)
    os.environ.setdefault("WINE_RUN", os.path.join(ROOT, "cmake", "wine-run.sh"))
    for name, exe in (("VELTRIK_EXE", "veltrik.exe"), ("NOTEPAD_PROBE", "notepad_probe.exe"),
                      ("CLIP_TOOL", "clip_tool.exe")):
        os.environ.setdefault(name, os.path.join(build, exe))

    tmp = tempfile.TemporaryDirectory(prefix="vl-bench-wine-")
    os.environ["VL_BENCH_DIR"] = tmp.name
    wineserver_wait()
    mock = MockApi(tmp.name, reply_text=REPLY)
    notepad = Notepad()
    app = Veltrik(mock, tmp.name)
    try:
        keys = Keys()
        runs = [one_run(i, notepad, app, mock, keys) for i in range(args.runs)]
        over = {"request": [first(r, "mock got") - FIXED["request"] for r in runs],
                "paste": [first(r, "notepad shows") - FIXED["paste"] for r in runs],
                "over": [first(r, "run: over") - FIXED["over"] for r in runs]}
        print("veltrik.exe under Wine (not a Windows figure), %d runs:" % args.runs)
        for key, what in (("request", "key-down → request at the mock"), ("paste", "key-down → notepad shows it"),
                          ("over", "key-down → run over, clipboard back")):
            xs, fixed = over[key], FIXED[key]
            med = statistics.median(xs)
            print(f"  {what}: overhead above {fixed} ms of pauses: median {med:.1f} ms, worst {max(xs):.1f} ms, "
                  f"best {min(xs):.1f} ms; median total / fixed = {(fixed + med) / fixed:.3f}")
        middle = sorted(runs, key=lambda r: first(r, "run: over"))[len(runs) // 2]
        print("The median run, ms after the key-down:")
        for at, step in middle:
            print(f"  {at:8.1f}  {step}")
    finally:
        app.quit()
        notepad.close()
        mock.stop()
        wineserver_wait()
        tmp.cleanup()


if __name__ == "__main__":
    main()
