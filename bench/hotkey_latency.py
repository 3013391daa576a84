#!/usr/bin/env python3
"""Hotkey run latency against a mock that answers at once.

    tests/harness/desktop-session.sh -- python3 bench/hotkey_latency.py --build build [--runs 20]

For each run: a draft is selected in a small GTK editor (bench/text_target.c), Ctrl+Alt+P is
injected with XTest (the timestamp is taken just before the key-down is flushed), and the
run is timed to
  * "enhance:done" as received by the progress page (Date.now() in the page), and
  * the editor's text changing to the enhanced text (the editor prints the moment).
A run's time is fixed by its pauses: 150 + 120 + 40 + 250 ms before "enhance:done", and
150 + 120 + 40 ms before the paste lands. The overhead is what is measured above them
(clipboard round trips, the chords, one clipboard poll of up to 20 ms, the local HTTP call).
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))
from mockctl import MockApi  # noqa: E402
from shellkit import Program, run, wait_until  # noqa: E402

FIXED_DONE = 150 + 120 + 40 + 250
FIXED_PASTE = 150 + 120 + 40

RECORD = """
  if (!window.__vlEvents) {
    window.__vlEvents = [];
    const { listen } = await import('/js/bridge.js');
    for (const name of ['enhance:started', 'enhance:done', 'enhance:failed'])
      await listen(name, (e) => { window.__vlEvents.push([name, Date.now()]); });
  }
  return true;
"""


class Keys:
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
        for c in self.codes:
            self.t.XTestFakeKeyEvent(self.d, c, 1, 0)
        t0 = time.time() * 1000.0
        self.x.XFlush(self.d)
        for c in reversed(self.codes):
            self.t.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.x.XFlush(self.d)
        return t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()

    mock = MockApi(echo=True)
    target = subprocess.Popen([os.path.join(args.build, "bench", "vl_text_target")], stdout=subprocess.PIPE, text=True)
    changes = []
    lock = threading.Lock()

    def reader():
        for line in target.stdout:
            parts = line.split()
            if parts and parts[0] == "CHANGED":
                with lock:
                    changes.append((float(parts[1]), parts[3]))

    threading.Thread(target=reader, daemon=True).start()
    app = Program(binary=os.path.join(args.build, "veltrik-test"), env={"VELTRIK_HOSTED_URL": mock.url("/v1/enhance")})
    try:
        app.connect()
        app.wait_loaded()
        app.eval("progress", RECORD)
        run("wmctrl", "-F", "-c", "Veltrik", check=False)
        wid = wait_until(lambda: run("xdotool", "search", "--name", "^vl-text-target$", check=False).split()[:1], 20)[0]
        keys = Keys()
        done_over, paste_over = [], []
        for i in range(args.runs):
            run("xdotool", "windowactivate", "--sync", wid, check=False)
            run("xdotool", "key", "--clearmodifiers", "ctrl+a")
            run("xdotool", "type", "--delay", "1", f"draft number {i}")
            run("xdotool", "key", "--clearmodifiers", "ctrl+a")
            time.sleep(0.3)
            before = len(app.eval("progress", "return window.__vlEvents;"))
            with lock:
                changes.clear()
            t0 = keys.hotkey()
            ev = wait_until(lambda: [e for e in app.eval("progress", "return window.__vlEvents;")[before:]
                                     if e[0] in ("enhance:done", "enhance:failed")], 20)[0]
            assert ev[0] == "enhance:done", ev
            paste = wait_until(lambda: [c for c in list(changes) if c[1] == "enhanced"], 10)[0]
            done_over.append(ev[1] - t0 - FIXED_DONE)
            paste_over.append(paste[0] - t0 - FIXED_PASTE)
            time.sleep(0.3)
        report("key-down → enhance:done", done_over, FIXED_DONE)
        report("key-down → editor shows the text", paste_over, FIXED_PASTE)
    finally:
        app.stop()
        target.terminate()
        mock.stop()


def report(what, overheads, fixed):
    med, worst = statistics.median(overheads), max(overheads)
    print(f"{what}: {len(overheads)} runs; overhead above {fixed} ms of pauses: median {med:.1f} ms, "
          f"worst {worst:.1f} ms, best {min(overheads):.1f} ms; median total / fixed = {(fixed + med) / fixed:.3f}")


if __name__ == "__main__":
    main()
