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

Press → request: from the key-down to the mock receiving the request, once with a text on
the clipboard before the press and once with a 3840×2160 image owned by a GTK program
(tests/integration/x11 --serve-image), which the run must save before its marker goes on.
The image owner is the build's x11_services_test (X11_SERVICES_TEST names another).

Last, the timeline of one run, in ms after the press: the program's own steps (it runs with
VELTRIK_TIMELINE=1: each hand-over to the UI thread, clipboard step, chord, request out and
reply in), the page's events, the keys the editor gets, the request at the mock, the paste.
"""
import argparse
import ctypes
import json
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
        """The press's moment in ms, on the wall clock; on the monotonic clock in self.mono."""
        for c in self.codes:
            self.t.XTestFakeKeyEvent(self.d, c, 1, 0)
        t0 = time.time() * 1000.0
        self.mono = time.monotonic() * 1000.0
        self.x.XFlush(self.d)
        for c in reversed(self.codes):
            self.t.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.x.XFlush(self.d)
        return t0


def program_steps(log, mono0):
    """The program's "[timeline] MS STEP" lines, as (ms after the press, step)."""
    steps = []
    for line in log.splitlines():
        if line.startswith("[timeline] "):
            _, ms, step = line.split(" ", 2)
            steps.append((float(ms) - mono0, step))
    return steps


def print_timeline(rows, indent="  "):
    for at, what in rows:
        print(f"{indent}{at:8.1f}  {what}")


def png_4k(path):
    """A 3840×2160 RGB image with varied pixels (a screenshot's size), written as PNG."""
    import struct
    import zlib
    w, h = 3840, 2160
    row = bytes((x * 7 + (x >> 5)) & 0xFF for x in range(w * 3))
    rows = b"".join(b"\x00" + row[y % 97:] + row[:y % 97] for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


class ImageOwner:
    binary = None  # X11_SERVICES_TEST, else the build's x11_services_test

    def __init__(self, path):
        self.proc = subprocess.Popen([self.binary, "--serve-image", path], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def set_text_clipboard(text):
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(text.encode(), timeout=10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--request-runs", type=int, default=10)
    args = ap.parse_args()

    mock = MockApi(echo=True)
    ImageOwner.binary = os.environ.get("X11_SERVICES_TEST") or os.path.join(args.build, "x11_services_test")
    target = subprocess.Popen([os.path.join(args.build, "bench", "vl_text_target")], stdout=subprocess.PIPE, text=True)
    changes, keys_seen = [], []
    lock = threading.Lock()

    def reader():
        for line in target.stdout:
            parts = line.split()
            if parts and parts[0] == "CHANGED":
                with lock:
                    changes.append((float(parts[1]), parts[3]))
            elif parts and parts[0] == "KEY":
                with lock:
                    keys_seen.append((float(parts[1]), f"editor key {parts[2]} {parts[3]} mods {parts[4]}"))

    threading.Thread(target=reader, daemon=True).start()
    app = Program(binary=os.path.join(args.build, "veltrik-test"), env={"VELTRIK_HOSTED_URL": mock.url("/v1/enhance"),
                                                                        "VELTRIK_TIMELINE": "1"})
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

        def one_run(i, before_press):
            run("xdotool", "windowactivate", "--sync", wid, check=False)
            run("xdotool", "key", "--clearmodifiers", "ctrl+a")
            run("xdotool", "type", "--delay", "1", f"request draft {i}")
            run("xdotool", "key", "--clearmodifiers", "ctrl+a")
            owner = before_press()
            time.sleep(0.3)
            n = len(mock.requests())
            before = len(app.eval("progress", "return window.__vlEvents;"))
            t0 = keys.hotkey()
            req = wait_until(lambda: mock.requests()[n:], 30)[0]
            wait_until(lambda: [e for e in app.eval("progress", "return window.__vlEvents;")[before:]
                                if e[0] in ("enhance:done", "enhance:failed")], 30)
            if owner:
                owner.close()
            time.sleep(0.3)
            return req["time"] * 1000.0 - t0

        texts = [one_run(i, lambda: set_text_clipboard("a text copied earlier")) for i in range(args.request_runs)]
        image = os.path.join(os.environ.get("VL_SESSION_DIR", "/tmp"), "bench-4k.png")
        png_4k(image)
        peak_before = peak_kib(app.pid)
        images = [one_run(i, lambda: ImageOwner(image)) for i in range(args.request_runs)]
        peak_after = peak_kib(app.pid)
        for what, xs in (("text on the clipboard", texts), ("3840x2160 image on the clipboard", images)):
            print(f"key-down → request, {what}: {len(xs)} runs; median {statistics.median(xs):.1f} ms, "
                  f"worst {max(xs):.1f} ms, best {min(xs):.1f} ms")
        print(f"the image adds {statistics.median(images) - statistics.median(texts):.1f} ms (median)")
        timeline = timeline_run(app, mock, keys, wid, lock, changes, keys_seen)
        print("One run, ms after the press:")
        print_timeline(timeline)
        # For bench/hotkey_latency_sway.py, which shows these next to the sway figures.
        print("RESULT " + json.dumps({"done": done_over, "paste": paste_over, "request_text": texts,
                                      "request_image": images, "timeline": timeline}))
        print(f"peak memory (VmHWM) grew by {(peak_after - peak_before) / 1024:.1f} MB over the image runs; "
              f"the image's PNG form is {os.path.getsize(image) / 1048576:.1f} MB, its pixels "
              f"{3840 * 2160 * 4 / 1048576:.1f} MB")
    finally:
        app.stop()
        target.terminate()
        mock.stop()


def timeline_run(app, mock, keys, wid, lock, changes, keys_seen):
    run("xdotool", "windowactivate", "--sync", wid, check=False)
    run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    run("xdotool", "type", "--delay", "1", "the timeline's draft")
    run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    time.sleep(0.3)
    before = len(app.eval("progress", "return window.__vlEvents;"))
    n_req, n_log = len(mock.requests()), len(app.output().splitlines())
    with lock:
        changes.clear()
        keys_seen.clear()
    t0 = keys.hotkey()
    events = wait_until(lambda: (lambda evs: evs if any(e[0] in ("enhance:done", "enhance:failed") for e in evs)
                                 else None)(app.eval("progress", "return window.__vlEvents;")[before:]), 20)
    wait_until(lambda: [c for c in list(changes) if c[1] == "enhanced"], 10)
    wait_until(lambda: not app.state()["enhance_running"], 10)
    rows = program_steps("\n".join(app.output().splitlines()[n_log:]), keys.mono)
    rows += [(e[1] - t0, "page: " + e[0]) for e in events]
    with lock:
        rows += [(at - t0, what) for at, what in keys_seen]
        rows += [(at - t0, "editor text changed") for at, _ in changes]
    rows += [(r["time"] * 1000.0 - t0, "mock got " + r["path"]) for r in mock.requests()[n_req:]]
    return sorted(rows)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def report(what, overheads, fixed):
    med, worst = statistics.median(overheads), max(overheads)
    print(f"{what}: {len(overheads)} runs; overhead above {fixed} ms of pauses: median {med:.1f} ms, "
          f"worst {worst:.1f} ms, best {min(overheads):.1f} ms; median total / fixed = {(fixed + med) / fixed:.3f}")


if __name__ == "__main__":
    main()
