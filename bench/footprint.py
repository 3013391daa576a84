#!/usr/bin/env python3
"""Idle footprint of the running program with both pages loaded.

Run inside the headless desktop (Xvfb + openbox + session bus + keyring):

    tests/harness/desktop-session.sh -- python3 bench/footprint.py \
        --bin build/veltrik-test --panel build/tests/integration/shell/sni_panel

Reports, for the program and every process below it (the WebKit web and network
processes):
  * start → tray registered (a stand-in StatusNotifierWatcher records the registration)
  * start → both pages loaded (read through veltrik-test's control socket)
  * total PSS (/proc/PID/smaps_rollup), per process and summed; target ≤ 150 MB
  * idle CPU over --idle seconds (utime + stime deltas)
  * idle wakeups over the same window: context switches of every thread
    (voluntary + involuntary), the closest thing to wakeups /proc offers
Two states are measured: "tray only" (a key exists, no window shown) and "settings shown"
(no key: the first-start case). Nothing here reaches the network.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import time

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="veltrik-test (its control socket reports page loads)")
    ap.add_argument("--panel", required=True, help="sni_panel from tests/integration/shell")
    ap.add_argument("--idle", type=float, default=30.0, help="idle window in seconds")
    ap.add_argument("--settle", type=float, default=5.0, help="wait after load before measuring")
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (experiments)")
    args = ap.parse_args()
    results = [measure(args, True), measure(args, False)]
    if args.json:
        print(json.dumps(results, indent=2))
        return
    for r in results:
        print(f"== {r['state']}")
        print(f"start → tray registered: {r['tray_registered_s'] * 1000:.0f} ms;"
              f" start → both pages loaded: {r['pages_loaded_s'] * 1000:.0f} ms")
        for p in r["processes"]:
            print(f"  {p['pid']:>7} {p['name']:<20} PSS {p['pss_mb']:6.1f} MB (USS {p['uss_mb']:5.1f}, RSS {p['rss_mb']:5.1f})"
                  f"  idle CPU {p['cpu_s']:.2f} s"
                  f"  wakeups {p['wakeups']}")
        print(f"  total PSS {r['total_pss_mb']:.1f} MB (target ≤ 150), idle CPU {r['idle_cpu_s']:.2f} s"
              f" over {args.idle:.0f} s, wakeups {r['idle_wakeups']}; total USS {r['total_uss_mb']:.1f} MB")
        if r["other_engine_processes"]:
            print(f"  note: {r['other_engine_processes']} other processes map the engine's libraries and take"
                  " a share of their PSS; measure on an otherwise idle machine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
