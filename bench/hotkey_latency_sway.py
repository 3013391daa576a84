#!/usr/bin/env python3
"""Hotkey run latency on sway next to X11, in one run of this script:

    python3 bench/hotkey_latency_sway.py --build build [--runs 20] [--request-runs 10] [--trigger veltrik]

runs bench/hotkey_latency.py in the X11 test desktop (tests/harness/desktop-session.sh), then the
same measurements in the sway test desktop (tests/harness/sway-session.sh), and prints both.

On sway the press is Ctrl+Alt+P on the test's virtual keyboard (tests/integration/wayland/vkbd.c),
which sway's `bindsym Ctrl+Alt+p exec veltrik --enhance` turns into a run (the launcher hands it
to the running veltrik-test; `--trigger veltrik-test` binds the whole program instead); the editor is
bench/text_target.c on GTK's Wayland backend. The timestamp is taken just before the P key is
sent (Ctrl and Alt are already down, as a person presses them). Overheads are measured above
the same fixed pauses as on X11 (150 + 120 + 40 + 250 ms before "enhance:done", 150 + 120 +
40 ms before the paste lands).

Then the timeline of one run in each session, side by side, in ms after the press: the
program's own steps (VELTRIK_TIMELINE=1: the request's arrival, each hand-over to the UI
thread, clipboard step and chord, request out and reply in), the page's events, each key the
editor gets, the request reaching the mock, the paste landing; on sway also each clipboard
change a data-control watcher sees.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "wayland"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from hotkey_latency import FIXED_DONE, FIXED_PASTE, RECORD, png_4k, program_steps  # noqa: E402

class Lines:
    """A child's stdout lines with a prefix, collected in a thread."""

    def __init__(self, proc, prefix):
        self.items, self.lock = [], threading.Lock()

        def read():
            for line in proc.stdout:
                if line.startswith(prefix):
                    with self.lock:
                        self.items.append(line.split())
        threading.Thread(target=read, daemon=True).start()

    def since(self, n):
        with self.lock:
            return list(self.items[n:])

    def __len__(self):
        with self.lock:
            return len(self.items)


def inner(args):
    from mockctl import MockApi
    from shellkit import Program, write_key
    from wdesk import Keyboard, ClipboardOwner, focus, primary_text, swaymsg, wait_until, wait_window

    write_key()
    mock = MockApi(echo=True)
    target = subprocess.Popen([os.path.join(args.build, "bench", "vl_text_target")], stdout=subprocess.PIPE,
                              text=True, env=dict(os.environ, GDK_BACKEND="wayland"))
    edits = Lines(target, ("CHANGED", "KEY"))
    watcher = subprocess.Popen([os.environ["VL_WLCLIP"], "--watch"], stdout=subprocess.PIPE, text=True)
    selections = Lines(watcher, "SELECTION")
    binary = os.path.join(args.build, "veltrik-test")
    app = Program(binary=binary, env={"VELTRIK_ANTHROPIC_URL": mock.url("/v1/messages"),
                                      "VELTRIK_TEST_SINGLE_INSTANCE": "1", "VELTRIK_TIMELINE": "1"})
    kbd = Keyboard.get()
    try:
        app.connect()
        app.wait_loaded()
        app.eval("progress", RECORD)
        # sway runs the binding through sh: the trigger's own timeline lines go to a file.
        trigger_log = os.path.join(os.environ.get("VL_SESSION_DIR", "/tmp"), "trigger.log")
        swaymsg("bindsym", "--no-warn", "Ctrl+Alt+p", "exec", "VELTRIK_TIMELINE=1 VELTRIK_TEST_SINGLE_INSTANCE=1 " +
                os.path.join(args.build, args.trigger) + " --enhance 2>>" + trigger_log)
        win = wait_window("vl-text-target", "bench editor")

        def events(since=0):
            return app.eval("progress", "return window.__vlEvents;")[since:]

        def prepare(draft):
            focus(win["id"])
            kbd.cmd("key ctrl+a")
            kbd.cmd("type " + draft)

            def selected():
                kbd.cmd("key ctrl+a")
                return primary_text() == draft
            wait_until(selected, 10, step=0.05, what="draft selected")

        mono = [0.0]

        def press():
            kbd.cmd("down ctrl alt")
            t0 = time.time() * 1000.0
            mono[0] = time.monotonic() * 1000.0
            kbd.cmd("key p")
            kbd.cmd("up alt ctrl")
            return t0

        def one(draft):
            prepare(draft)
            before, n_edit, n_sel, n_req = len(events()), len(edits), len(selections), len(mock.requests())
            n_log[0] = len(app.output().splitlines())
            t0 = press()
            end = wait_until(lambda: [e for e in events(before) if e[0] in ("enhance:done", "enhance:failed")], 20,
                             what="run end")[0]
            assert end[0] == "enhance:done", (end, app.output()[-2000:])
            paste = wait_until(lambda: [c for c in edits.since(n_edit) if c[0] == "CHANGED" and c[3] == "enhanced"],
                               10, what="paste")[0]
            wait_until(lambda: not app.state()["enhance_running"], 10, what="run over")
            return t0, end, paste, events(before), edits.since(n_edit), selections.since(n_sel), \
                mock.requests()[n_req:]

        n_log = [0]
        done_over, paste_over = [], []
        for i in range(args.runs):
            t0, end, paste, *_ = one(f"draft number {i}")
            done_over.append(end[1] - t0 - FIXED_DONE)
            paste_over.append(float(paste[1]) - t0 - FIXED_PASTE)

        def request_run(i, owner):
            o = owner()
            try:
                t0, _, _, _, _, _, reqs = one(f"request draft {i}")
            finally:
                o.close()
            return reqs[0]["time"] * 1000.0 - t0

        texts = [request_run(i, lambda: ClipboardOwner({"text/plain;charset=utf-8": b"a text copied earlier"}))
                 for i in range(args.request_runs)]
        image = os.path.join(os.environ.get("VL_SESSION_DIR", "/tmp"), "bench-4k.png")
        png_4k(image)
        with open(image, "rb") as f:
            png = f.read()
        images = [request_run(i, lambda: ClipboardOwner({"image/png": png})) for i in range(args.request_runs)]

        t0, end, paste, evs, keys, sels, reqs = one("the timeline's draft")
        timeline = program_steps("\n".join(app.output().splitlines()[n_log[0]:]), mono[0])
        if os.path.exists(trigger_log):
            with open(trigger_log) as f:
                timeline += [(at, "trigger: " + what) for at, what in program_steps(f.read(), mono[0]) if at > 0]
        timeline += [(e[1] - t0, "page: " + e[0]) for e in evs]
        timeline += [(float(k[1]) - t0, f"editor key {k[2]} {k[3]} mods {k[4]}") for k in keys if k[0] == "KEY"]
        timeline += [(float(k[1]) - t0, "editor text changed") for k in keys if k[0] == "CHANGED"]
        timeline += [(float(s[1]) - t0, "clipboard now offers " + (s[2] if len(s) > 2 else "-")) for s in sels]
        timeline += [(r["time"] * 1000.0 - t0, "mock got " + r["path"]) for r in reqs]
        print("RESULT " + json.dumps({"done": done_over, "paste": paste_over, "request_text": texts,
                                      "request_image": images, "timeline": sorted(timeline)}))
    finally:
        app.stop()
        for p in (target, watcher):
            p.terminate()
        mock.stop()


def outer(args):
    harness = os.path.join(ROOT, "tests", "harness")
    env = dict(os.environ, X11_SERVICES_TEST=os.path.join(args.build, "x11_services_test"))
    counts = ["--runs", str(args.runs), "--request-runs", str(args.request_runs)]
    x11 = subprocess.run([os.path.join(harness, "desktop-session.sh"), "--", sys.executable,
                          os.path.join(ROOT, "bench", "hotkey_latency.py"), "--build", args.build, *counts],
                         capture_output=True, text=True, env=env)
    wl_dir = os.path.join(args.build, "tests", "integration", "wayland")
    env.update(VL_VKBD=os.path.join(wl_dir, "vl_vkbd"), VL_WLCLIP=os.path.join(wl_dir, "vl_wlclip"))
    # The system's python: the session's own user cannot reach one under root's home (pyenv).
    python = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
    sway = subprocess.run([os.path.join(harness, "sway-session.sh"), "--", python, os.path.abspath(__file__),
                           "--inner", "--build", args.build, "--trigger", args.trigger, *counts],
                          capture_output=True, text=True, env=env)
    results = {}
    for name, p in (("X11", x11), ("sway", sway)):
        line = next((ln for ln in p.stdout.splitlines() if ln.startswith("RESULT ")), None)
        if line is None:
            print(f"{name} bench failed ({p.returncode}):\n{p.stdout[-3000:]}\n{p.stderr[-3000:]}", file=sys.stderr)
            continue
        results[name] = json.loads(line[len("RESULT "):])
    rows = [("key-down → enhance:done, overhead above 560 ms", "done"),
            ("key-down → editor shows the text, overhead above 310 ms", "paste"),
            ("key-down → request, text on the clipboard", "request_text"),
            ("key-down → request, 3840x2160 image on the clipboard", "request_image")]
    print(f"{'':58} {'X11 median / worst':>22} {'sway median / worst':>22}")
    for label, k in rows:
        cells = []
        for name in ("X11", "sway"):
            xs = results.get(name, {}).get(k)
            cells.append(f"{statistics.median(xs):7.1f} / {max(xs):7.1f} ms" if xs else "-")
        print(f"{label:58} {cells[0]:>22} {cells[1]:>22}")
    lines = [results.get(name, {}).get("timeline") or [] for name in ("X11", "sway")]
    print(f"\nOne run in each session, ms after the press:\n  {'X11':<62} sway")
    for i in range(max(len(xs) for xs in lines)):
        cells = [f"{xs[i][0]:8.1f}  {xs[i][1]}" if i < len(xs) else "" for xs in lines]
        print(f"  {cells[0]:<62} {cells[1]}")
    return 0 if len(results) == 2 else 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--request-runs", type=int, default=10)
    ap.add_argument("--trigger", default="veltrik", help="what sway's binding runs (a file of the build)")
    ap.add_argument("--inner", action="store_true", help="inside sway-session.sh: measure and print RESULT")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.inner:
        inner(args)
        return 0
    return outer(args)


if __name__ == "__main__":
    sys.exit(main())
