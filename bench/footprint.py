#!/usr/bin/env python3
"""Idle footprint of the running program, and how fast its pages come back.

Run inside the headless desktop (Xvfb + openbox + session bus + keyring):

    tests/harness/desktop-session.sh -- python3 bench/footprint.py \
        --bin build/veltrik-test --panel build/tests/integration/shell/sni_panel \
        [--closed 60] [--runs 10] [--build build]

Reports, for the program and every process below it (the WebKit web and network
processes):
  * start → tray registered (a stand-in StatusNotifierWatcher records the registration)
  * start → both pages loaded (read through veltrik-test's control socket)
  * total PSS (/proc/PID/smaps_rollup), per process and summed; target ≤ 150 MB
  * idle CPU over --idle seconds (utime + stime deltas)
  * idle wakeups over the same window: context switches of every thread
    (voluntary + involuntary), the closest thing to wakeups /proc offers
Three states are measured: "tray only" (a key exists, no window shown, measured once the
pages have loaded at start), "settings shown" (no key: the first-start case) and, with
--closed S > 0, "windows closed for S s" (settings opened from the tray, closed, then S
seconds of nothing; the program releases its pages meanwhile).

With --runs N > 0 (needs --build for the editor target and the mock API), also:
  * hotkey press → pill window mapped (MapNotify), from cold (no web process running: the
    program is told through its control socket to release its pages at once, and the bench
    waits until the web and network processes are gone) and warm (pages loaded);
  * tray click (StatusNotifierItem Activate) → settings page painted (its scripts have run
    and two animation frames have passed), cold and warm.
Median and worst of N runs each. Nothing here reaches the network.
"""
import argparse
import ctypes
import json
import os
import socket
import subprocess
import sys
import statistics
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))

APP_ID = "app.veltrik.desktop.client"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(parents.get(pid, []))
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """{'Pss': kB, 'Rss': kB, 'Uss': kB} from smaps_rollup (USS = private clean + dirty)."""
    out = {"Pss": 0, "Rss": 0, "Uss": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Rss"):
                    out[key] = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    out["Uss"] += int(rest.split()[0])
    except OSError:
        pass
    return out


def pss_kb(pid):
    return rollup(pid)["Pss"]


def others_sharing(ours, lib="libwebkit2gtk"):
    """Processes outside ours that map the engine: they take a share of its pages' PSS."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in ours:
            continue
        try:
            with open(f"/proc/{entry}/maps") as f:
                if lib in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def switches(pid):
    """Context switches per thread: {tid: count}."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                out[tid] = sum(int(line.split()[1]) for line in f
                               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return out


def wakeups(before, after):
    """Switches of the threads alive at both ends, plus all of those started in between."""
    return sum(n - before.get(tid, 0) for tid, n in after.items())


def request(sock_path, req):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(sock_path)
        s.sendall((json.dumps(req) + "\n").encode())
        return json.loads(s.makefile().readline())


def set_key(present):
    d = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "anthropic.key")
    if present:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("sk-ant-api03-" + "b" * 40)
    elif os.path.exists(path):
        os.unlink(path)


def measure(args, key_present):
    set_key(key_present)
    sock_path = os.path.join(os.environ.get("VL_SESSION_DIR", "/tmp"), f"bench-{os.getpid()}.sock")
    panel = subprocess.Popen([args.panel, "watch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert json.loads(panel.stdout.readline())["event"] == "ready"
    env = dict(os.environ, VELTRIK_TEST_SOCKET=sock_path)
    env.update(kv.split("=", 1) for kv in args.env)
    t0 = time.monotonic()
    prog = subprocess.Popen([args.bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        reg = json.loads(panel.stdout.readline())
        t_tray = time.monotonic() - t0
        assert reg["event"] == "registered", reg
        t_loaded = None
        while time.monotonic() - t0 < 60:
            try:
                st = request(sock_path, {"op": "state"})
                if st["settings_loaded"] and st["progress_loaded"]:
                    t_loaded = time.monotonic() - t0
                    break
            except OSError:
                pass
            time.sleep(0.01)
        time.sleep(args.settle)
        procs = descendants(prog.pid)
        mem = {pid: rollup(pid) for pid in procs}
        sharing = others_sharing(set(procs))
        cpu0 = {pid: cpu_ticks(pid) for pid in procs}
        sw0 = {pid: switches(pid) for pid in procs}
        time.sleep(args.idle)
        procs_after = descendants(prog.pid)
        rows = []
        for pid in procs:
            rows.append({"pid": pid, "name": name_of(pid), "pss_mb": mem[pid]["Pss"] / 1024,
                         "uss_mb": mem[pid]["Uss"] / 1024, "rss_mb": mem[pid]["Rss"] / 1024,
                         "cpu_s": (cpu_ticks(pid) - cpu0[pid]) / CLK_TCK,
                         "wakeups": wakeups(sw0[pid], switches(pid))})
        return {"state": "tray only (key present)" if key_present else "settings shown (no key)",
                "tray_registered_s": t_tray, "pages_loaded_s": t_loaded, "processes": rows,
                "new_processes": sorted(set(procs_after) - set(procs)),
                "total_pss_mb": sum(r["pss_mb"] for r in rows), "total_uss_mb": sum(r["uss_mb"] for r in rows),
                "other_engine_processes": len(sharing), "idle_cpu_s": sum(r["cpu_s"] for r in rows),
                "idle_wakeups": sum(r["wakeups"] for r in rows)}
    finally:
        prog.terminate()
        prog.wait()
        panel.stdin.close()
        panel.wait()
        panel.stdout.close()
        set_key(False)



def children(pid):
    return [p for p in descendants(pid) if p != pid]


def memory_rows(procs):
    rows = []
    for pid in procs:
        m = rollup(pid)
        rows.append({"pid": pid, "name": name_of(pid), "pss_mb": m["Pss"] / 1024, "uss_mb": m["Uss"] / 1024,
                     "rss_mb": m["Rss"] / 1024, "cpu_s": 0.0, "wakeups": 0})
    return rows


def measure_closed(args):
    """Settings opened from the tray, closed, then --closed seconds of nothing."""
    from shellkit import Panel, Program, Tray, run, wait_until  # noqa: E402
    set_key(True)
    panel = Panel()
    prog = Program(binary=args.bin, env=dict(kv.split("=", 1) for kv in args.env))
    try:
        tray = Tray(panel.registration()["service"])
        prog.wait_loaded()
        tray.activate()
        wait_until(lambda: prog.state()["settings_visible"], 20, what="settings shown")
        prog.eval("settings", "return null")
        run("wmctrl", "-F", "-c", "Veltrik", check=False)
        wait_until(lambda: not prog.state()["settings_visible"], 20, what="settings closed")
        time.sleep(args.closed)
        procs = descendants(prog.pid)
        rows = memory_rows(procs)
        return {"state": f"windows closed for {args.closed:.0f} s (key present)", "tray_registered_s": None,
                "pages_loaded_s": None, "processes": rows, "new_processes": [],
                "total_pss_mb": sum(r["pss_mb"] for r in rows), "total_uss_mb": sum(r["uss_mb"] for r in rows),
                "other_engine_processes": len(others_sharing(set(procs))), "idle_cpu_s": 0.0, "idle_wakeups": 0}
    finally:
        prog.stop()
        panel.stop()
        set_key(False)


class MapWatch:
    """Records when an X window is mapped (MapNotify on the window itself)."""

    def __init__(self, wid):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.x, self.d = x, x.XOpenDisplay(None)
        self.maps = []
        x.XSelectInput(self.d, wid, 1 << 17)  # StructureNotifyMask
        x.XFlush(self.d)
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        ev = ctypes.create_string_buffer(192)
        while True:
            self.x.XNextEvent(self.d, ev)
            if ctypes.c_int.from_buffer(ev).value == 19:  # MapNotify
                self.maps.append(time.time() * 1000.0)


def release_pages(prog, wait_until):
    """Lets the program drop its pages now and waits until no web or network process is left."""
    prog.request({"op": "release_after", "ms": 0})
    wait_until(lambda: (lambda s: not (s["settings_view"] or s["progress_view"] or s["web_context"]))(prog.state()),
               30, what="pages released")
    wait_until(lambda: children(prog.pid) == [], 30, what="web processes ended")
    prog.request({"op": "release_after", "ms": 600000})


def summary(values):
    return {"median_ms": statistics.median(values), "worst_ms": max(values), "best_ms": min(values),
            "runs": len(values)}


def measure_latency(args):
    from hotkey_latency import Keys  # noqa: E402
    from mockctl import MockApi  # noqa: E402
    from shellkit import Panel, Program, Tray, run, wait_until  # noqa: E402
    set_key(False)
    mock = MockApi(echo=True)
    target = subprocess.Popen([os.path.join(args.build, "bench", "vl_text_target")], stdout=subprocess.DEVNULL)
    panel = Panel()
    env = {"VELTRIK_HOSTED_URL": mock.url("/v1/enhance")}
    env.update(dict(e.split("=", 1) for e in args.env))
    prog = Program(binary=args.bin, env=env)
    out = {}
    try:
        tray = Tray(panel.registration()["service"])
        prog.wait_loaded()
        run("wmctrl", "-F", "-c", "Veltrik", check=False)
        wait_until(lambda: not prog.state()["settings_visible"], 20, what="settings closed")
        [pill] = wait_until(lambda: run("xdotool", "search", "--name", "^Veltrik Progress$", check=False).split(), 20)
        [editor] = wait_until(lambda: run("xdotool", "search", "--name", "^vl-text-target$", check=False).split(), 20)
        watch = MapWatch(int(pill))
        keys = Keys()
        # A program that keeps its pages for ever has no cold case.
        kinds = ("cold", "warm") if "web_context" in prog.state() else ("warm",)
        pill_times = {k: [] for k in kinds}
        for i in range(args.runs):
            for kind in kinds:
                if kind == "cold":
                    release_pages(prog, wait_until)
                run("xdotool", "windowactivate", "--sync", editor, check=False)
                run("xdotool", "key", "--clearmodifiers", "ctrl+a")
                run("xdotool", "type", "--delay", "1", f"draft {kind} {i}")
                run("xdotool", "key", "--clearmodifiers", "ctrl+a")
                time.sleep(0.3)
                seen = len(watch.maps)
                t0 = keys.hotkey()
                wait_until(lambda: len(watch.maps) > seen, 20, what="pill mapped")
                pill_times[kind].append(watch.maps[seen] - t0)
                # The run ends, the pill goes, the pages stay (warm for the next press).
                wait_until(lambda: not prog.state()["progress_visible"], 30, step=0.02, what="pill hidden")
                time.sleep(0.3)
        for kind, values in pill_times.items():
            out[f"press → pill mapped ({kind})"] = summary(values)

        paint = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true"
        settings_times = {k: [] for k in kinds}
        for i in range(args.runs):
            for kind in kinds:
                if kind == "cold":
                    release_pages(prog, wait_until)
                t0 = time.time() * 1000.0
                tray.activate()
                prog.eval("settings", paint)
                settings_times[kind].append(time.time() * 1000.0 - t0)
                wait_until(lambda: prog.state()["settings_visible"], 20, what="settings shown")
                run("wmctrl", "-F", "-c", "Veltrik", check=False)
                wait_until(lambda: not prog.state()["settings_visible"], 20, what="settings closed")
        for kind, values in settings_times.items():
            out[f"tray click → settings painted ({kind})"] = summary(values)
        return out
    finally:
        prog.stop()
        panel.stop()
        target.terminate()
        target.wait()
        mock.stop()


def print_state(r, idle):
    print(f"== {r['state']}")
    if r["tray_registered_s"] is not None:
        print(f"start → tray registered: {r['tray_registered_s'] * 1000:.0f} ms;"
              f" start → both pages loaded: {r['pages_loaded_s'] * 1000:.0f} ms")
    for p in r["processes"]:
        print(f"  {p['pid']:>7} {p['name']:<20} PSS {p['pss_mb']:6.1f} MB (USS {p['uss_mb']:5.1f}, RSS {p['rss_mb']:5.1f})"
              f"  idle CPU {p['cpu_s']:.2f} s"
              f"  wakeups {p['wakeups']}")
    print(f"  total PSS {r['total_pss_mb']:.1f} MB over {len(r['processes'])} processes, idle CPU"
          f" {r['idle_cpu_s']:.2f} s over {idle:.0f} s, wakeups {r['idle_wakeups']}; total USS {r['total_uss_mb']:.1f} MB")
    if r["other_engine_processes"]:
        print(f"  note: {r['other_engine_processes']} other processes map the engine's libraries and take"
              " a share of their PSS; measure on an otherwise idle machine")

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="veltrik-test (its control socket reports page loads)")
    ap.add_argument("--panel", required=True, help="sni_panel from tests/integration/shell")
    ap.add_argument("--idle", type=float, default=30.0, help="idle window in seconds")
    ap.add_argument("--settle", type=float, default=5.0, help="wait after load before measuring")
    ap.add_argument("--closed", type=float, default=60.0, help="seconds after the windows closed (0: skip)")
    ap.add_argument("--runs", type=int, default=0, help="cold/warm latency runs (0: skip)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="for bench/vl_text_target")
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--latency-only", action="store_true", help="skip the memory states")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (experiments)")
    args = ap.parse_args()
    os.environ.setdefault("SNI_PANEL", args.panel)
    results = [] if args.latency_only else [measure(args, True), measure(args, False)]
    if args.closed > 0 and not args.latency_only:
        results.append(measure_closed(args))
    latency = measure_latency(args) if args.runs > 0 else {}
    if args.json:
        print(json.dumps({"states": results, "latency": latency}, indent=2))
        return 0
    for r in results:
        print_state(r, args.idle)
    for what, v in latency.items():
        print(f"{what}: median {v['median_ms']:.0f} ms, worst {v['worst_ms']:.0f} ms, best {v['best_ms']:.0f} ms"
              f" ({v['runs']} runs)")
    return 0

if __name__ == "__main__":
    sys.exit(main())
