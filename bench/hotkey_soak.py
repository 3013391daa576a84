#!/usr/bin/env python3
"""Hotkey soak and press storm: veltrik-test, mousepad and the mock Messages API.

    tests/harness/desktop-session.sh -- python3 bench/hotkey_soak.py --build build storm [--presses 200 --seconds 10]
    tests/harness/desktop-session.sh -- python3 bench/hotkey_soak.py --build build soak [--runs 1000]

storm: `--presses` hotkey presses spread over `--seconds` against a mock that answers after
  2 s. Reports the runs started, the re-entry lines (one per dropped press is expected),
  whether two runs ever overlapped, and the program's threads, fds and memory before and
  after.
soak: `--runs` hotkey runs in a row in mousepad, each with a reply of its own. Each run must
  end with "enhance:done", leave its reply on the clipboard and in the editor, and send the
  text the previous run left. Reports the failures (it stops after ten) and the program's
  threads, fds and memory after the 10th and the last run.
Figures are printed, not asserted.
"""
import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "hotkey_e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bridge_load import proc_figures, show  # noqa: E402
from desk import Clipboard, Editor, selection_owner  # noqa: E402
from hotkey_latency import Keys  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import Program, run, wait_until  # noqa: E402

RECORD = """
  if (!window.__vlEvents) {
    window.__vlEvents = [];
    const { listen } = await import('/js/bridge.js');
    for (const name of ['enhance:started', 'enhance:done', 'enhance:failed'])
      await listen(name, (e) => { window.__vlEvents.push(name); });
  }
  return true;
"""
REENTRY = "hotkey re-entry ignored"


def start(build, mock):
    app = Program(binary=os.path.join(build, "veltrik-test"), env={"VELTRIK_HOSTED_URL": mock.url("/v1/enhance")})
    app.connect()
    app.wait_loaded()
    app.eval("progress", RECORD)
    if app.state()["settings_visible"]:
        def closed():
            run("wmctrl", "-F", "-c", "Veltrik", check=False)
            return not app.state()["settings_visible"]
        wait_until(closed, 15, step=0.2, what="settings closed")
    return app


def events(app):
    return app.eval("progress", "return window.__vlEvents;")


def idle(app, finals):
    """Waits for `finals` final events in all and the run flag down."""
    wait_until(lambda: sum(e != "enhance:started" for e in events(app)) >= finals, 60, what="run end")
    wait_until(lambda: not app.state()["enhance_running"], 30, what="flag down")


def storm(build, presses, seconds):
    mock = MockApi(echo=True)
    mock.set_default({"echo": True, "delay_ms": 2000})
    app = start(build, mock)
    ed = Editor("storm draft")
    try:
        ed.select_all()
        before = proc_figures(app.pid)
        keys = Keys()
        overlap = False
        t0 = time.monotonic()
        for i in range(presses):
            while time.monotonic() < t0 + i * seconds / presses:
                time.sleep(0.001)
            keys.hotkey()
        spent = time.monotonic() - t0
        wait_until(lambda: app.output().count(REENTRY) + events(app).count("enhance:started") >= presses, 60,
                   what="every press accounted for")
        started = events(app).count("enhance:started")
        idle(app, started)
        seq = events(app)
        depth = 0
        for e in seq:
            depth += 1 if e == "enhance:started" else -1
            overlap = overlap or depth > 1
        dropped = app.output().count(REENTRY)
        after = proc_figures(app.pid)
        print(f"storm: {presses} presses in {spent:.1f} s against a 2 s mock: {started} runs, {dropped} re-entry "
              f"lines, runs + lines = {started + dropped}; overlapping runs: {'yes' if overlap else 'none'}; "
              f"mock requests {len(mock.requests())}")
        show("before", before)
        show("after", after)
    finally:
        ed.close()
        app.stop()
        mock.stop()


def last_request(mock):
    """(requests so far, the last one's body as text) from the mock's log."""
    with open(mock.log_path, encoding="utf-8") as f:
        lines = [line for line in f if line.strip() and line.endswith("\n")]  # a line still being written waits
    if not lines:
        return 0, None
    body = json.loads(json.loads(lines[-1])["body"] or "{}")
    text = json.dumps(body, ensure_ascii=False)
    return len(lines), text


def soak(build, runs, max_failures=10):
    mock = MockApi()
    app = start(build, mock)
    ed = Editor("soak draft 0")
    keys = Keys()
    failures = []
    at_10 = None
    previous = "soak draft 0"
    done = 0
    t0 = time.monotonic()
    try:
        for i in range(1, runs + 1):
            # A reply of its own for every run: a paste that did not land cannot pass for one
            # that did, and the draft sent must be the text the previous run left.
            expected = f"soak reply {i}"
            mock.queue({"body": {"content": [{"type": "text", "text": expected}]}})
            final = clip = shown = count = None
            try:
                ed.select_all()
                sent_before, _ = last_request(mock)
                app.eval("progress", "window.__vlEvents.length = 0; return true;")
                keys.hotkey()
                idle(app, 1)
                final = [e for e in events(app) if e != "enhance:started"]
                clip = Clipboard.text()  # right after the run, before the editor is touched
                shown = ed.wait_text(expected)
                count, sent = last_request(mock)
                ok = (final == ["enhance:done"] and clip == expected and shown == expected and count == sent_before + 1
                      and sent is not None and previous in sent)
            except (AssertionError, subprocess.TimeoutExpired) as e:  # a wait that ran out: this run failed
                ok, final = False, f"{str(e)}; PRIMARY owned by {selection_owner('PRIMARY')}"
            if ok:
                done += 1
            else:
                failures.append({"run": i, "events": final, "clipboard": clip, "editor": shown, "requests": count})
                print(f"  run {i} failed: {failures[-1]}", flush=True)
                if len(failures) >= max_failures:
                    break
                mock.reset()  # a reply left unused must not answer the next run
                try:
                    shown = ed.text()
                except (AssertionError, subprocess.TimeoutExpired):
                    shown = ""
            previous = shown
            if i == 10:
                print(f"  pids: program {app.pid}, editor {ed.proc.pid}", flush=True)
                at_10 = proc_figures(app.pid)
            if i % 50 == 0:
                print(f"  {i} runs, {time.monotonic() - t0:.0f} s", flush=True)
        last = proc_figures(app.pid)
        print(f"soak: {i} runs, {done} pasted and left their text on the clipboard, {len(failures)} failed; "
              f"{time.monotonic() - t0:.0f} s")
        if at_10:
            show("after 10", at_10)
            show("after last", last)
            print(f"  PSS growth 10th → last: {(last['pss_kb'] - at_10['pss_kb']) / 1024:.1f} MB, "
                  f"RSS growth {(last['rss_kb'] - at_10['rss_kb']) / 1024:.1f} MB")
    finally:
        ed.close()
        app.stop()
        mock.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    sub = ap.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("storm")
    s.add_argument("--presses", type=int, default=200)
    s.add_argument("--seconds", type=float, default=10.0)
    k = sub.add_parser("soak")
    k.add_argument("--runs", type=int, default=1000)
    args = ap.parse_args()
    if args.mode == "storm":
        storm(args.build, args.presses, args.seconds)
    else:
        soak(args.build, args.runs)


if __name__ == "__main__":
    main()
