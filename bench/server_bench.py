#!/usr/bin/env python3
"""veltrik-server under load, against a stand-in upstream (bench/server_upstream.cpp) that
answers at once or after a delay. Prints figures; asserts nothing.

    python3 bench/server_bench.py --build build [--seconds 10] [--rate 1000] [--inflight 1000]

1. wrk straight at the upstream, then through the service, at about --rate requests/s
   (wrk's per-connection delay paces it): rps, p50/p99 of each, and the service's added
   p50/p99.
2. The same without pacing (as fast as wrk goes): rps and latency of each.
3. --inflight requests held open by an upstream that answers after 5 s: the service's RSS
   and thread count while they wait, next to the idle figures.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def wait_for(check, timeout, what):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.02)


class Upstream:
    def __init__(self, build, work, delay_ms):
        port_file = os.path.join(work, "upstream-%d.port" % delay_ms)
        self.proc = subprocess.Popen([os.path.join(build, "bench", "vl_server_upstream"), port_file, "--delay-ms",
                                      str(delay_ms)])
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().endswith("\n"), 10, "upstream")
        self.port = int(open(port_file).read())

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Service:
    def __init__(self, build, work, upstream_port, name):
        self.port_err = os.path.join(work, name + ".err")
        env = dict(os.environ, ANTHROPIC_API_KEY="sk-ant-bench")
        with open(self.port_err, "w") as err:
            self.proc = subprocess.Popen(
                [os.path.join(build, "veltrik-server"), "--listen", "127.0.0.1:0", "--upstream",
                 "http://127.0.0.1:%d/v1/messages" % upstream_port, "--burst", "1000000", "--per-minute", "1000000",
                 "--daily", "0", "--max-in-flight", "5000"],
                stdout=subprocess.DEVNULL, stderr=err, env=env)
        wait_for(lambda: "listening on" in open(self.port_err).read(), 20, "service")
        self.port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", open(self.port_err).read()).group(1))

    def status(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            s = f.read()
        return int(re.search(r"VmRSS:\s+(\d+)", s).group(1)) / 1024, int(re.search(r"Threads:\s+(\d+)", s).group(1))

    def in_flight(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.port, timeout=5) as r:
            # Only enhancements count in flight, not this request.
            return int(re.search(r"^veltrik_in_flight (\d+)", r.read().decode(), re.M).group(1))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def lua_script(work, body, delay_ms):
    path = os.path.join(work, "post-%d.lua" % delay_ms)
    text = body.decode()
    assert "]==]" not in text
    with open(path, "w") as f:
        f.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n')
        f.write("wrk.body = [==[%s]==]\n" % text)
        if delay_ms:
            f.write("function delay() return %d end\n" % delay_ms)
        f.write("""function done(summary, latency, requests)
  io.write(string.format('JSON {"requests":%d,"seconds":%f,"p50":%d,"p99":%d,"errors":%d,"non2xx":%d}\\n',
    summary.requests, summary.duration / 1e6, latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.errors.status))
end
""")
    return path


def wrk(url, script, seconds, connections):
    out = subprocess.run(["wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds, "--timeout", "15s", "-s", script,
                          url], stdout=subprocess.PIPE, text=True, check=True).stdout
    r = json.loads(out.split("JSON ", 1)[1])
    r["rps"] = r["requests"] / r["seconds"]
    return r


def compare(label, direct, through):
    print("%s: direct %.0f req/s p50 %.2f ms p99 %.2f ms | through the service %.0f req/s p50 %.2f ms p99 %.2f ms"
          " | added p50 %.2f ms p99 %.2f ms | errors %d/%d non-2xx %d/%d" % (
              label, direct["rps"], direct["p50"] / 1e3, direct["p99"] / 1e3, through["rps"], through["p50"] / 1e3,
              through["p99"] / 1e3, (through["p50"] - direct["p50"]) / 1e3, (through["p99"] - direct["p99"]) / 1e3,
              direct["errors"], through["errors"], direct["non2xx"], through["non2xx"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--rate", type=int, default=1000)
    ap.add_argument("--inflight", type=int, default=1000)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vl-server-bench-")
    body = subprocess.run([os.path.join(args.build, "server_probe"), "body", "default"],
                          input="Составь план миграции базы данных на PostgreSQL 16".encode(),
                          stdout=subprocess.PIPE, check=True).stdout
    print("request body %d bytes; %d cores; load average %s" % (len(body), os.cpu_count(),
                                                                 open("/proc/loadavg").read().split()[0]))

    fast = Upstream(args.build, work, 0)
    svc = Service(args.build, work, fast.port, "fast")
    try:
        connections, delay = 20, 20
        paced = lua_script(work, body, delay)
        direct = wrk("http://127.0.0.1:%d/v1/messages" % fast.port, paced, args.seconds, connections)
        through = wrk("http://127.0.0.1:%d/v1/enhance" % svc.port, paced, args.seconds, connections)
        compare("paced (%d connections, %d ms apart)" % (connections, delay), direct, through)
        flat = lua_script(work, body, 0)
        direct = wrk("http://127.0.0.1:%d/v1/messages" % fast.port, flat, args.seconds, 50)
        through = wrk("http://127.0.0.1:%d/v1/enhance" % svc.port, flat, args.seconds, 50)
        compare("flat out (50 connections)", direct, through)
    finally:
        svc.stop()
        fast.stop()

    slow = Upstream(args.build, work, 5000)
    svc = Service(args.build, work, slow.port, "slow")
    try:
        idle_rss, idle_threads = svc.status()
        load = subprocess.Popen(["wrk", "-t2", "-c%d" % args.inflight, "-d6s", "--timeout", "15s", "-s",
                                 lua_script(work, body, 0), "http://127.0.0.1:%d/v1/enhance" % svc.port],
                                stdout=subprocess.PIPE, text=True)
        wait_for(lambda: svc.in_flight() >= args.inflight, 20, "%d requests in flight" % args.inflight)
        rss, threads = svc.status()
        held = svc.in_flight()
        out = load.communicate()[0]
        r = json.loads(out.split("JSON ", 1)[1])
        print("%d requests in flight (upstream answers after 5 s): RSS %.1f MB, %d threads (idle: %.1f MB, %d "
              "threads); %d answered, errors %d, non-2xx %d" % (held, rss, threads, idle_rss, idle_threads,
                                                               r["requests"], r["errors"], r["non2xx"]))
    finally:
        svc.stop()
        slow.stop()


if __name__ == "__main__":
    main()
