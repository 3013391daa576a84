"""Processes for the service's tests: veltrik-server, redis-server, haproxy and the mock
Messages API, each on a free loopback port chosen at run time and ended by its PID."""
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mock"))

from mockctl import MockApi, closed_port  # noqa: E402,F401

# A port nothing listens on yet, for a process of ours to take.
free_port = closed_port

BUILD = os.path.join(HERE, "..", "..", "..", "build")
SERVER = os.environ.get("VL_SERVER", os.path.join(BUILD, "veltrik-server"))
PROBE = os.environ.get("VL_SERVER_PROBE", os.path.join(BUILD, "server_probe"))
KEY = "sk-ant-operator-KEY-0123456789"


def wait_until(check, timeout, what, step=0.02):
    end = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def post(port, body, path="/v1/enhance", method="POST", headers=None, timeout=30, source=None):
    """One request on its own connection; (status, headers as dict with lower-case names, body bytes).
    `source`: the loopback address to connect from."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                      source_address=(source, 0) if source else None)
    try:
        hdrs = {"Content-Type": "application/json"}
        hdrs.update(headers or {})
        conn.request(method, path, body=body, headers=hdrs)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


def program_body(draft, preset="default"):
    """The body the desktop program sends for this draft, built by the engine itself."""
    return subprocess.run([PROBE, "body", preset], input=draft.encode(), stdout=subprocess.PIPE, check=True).stdout


def program_reads(status, body):
    """What the desktop program shows for this reply: (ok, text)."""
    out = subprocess.run([PROBE, "read", str(status)], input=body, stdout=subprocess.PIPE, check=True).stdout
    j = json.loads(out)
    return j["ok"], j["text"]


class Proc:
    """A child process with its output in files; ended by its PID."""

    def __init__(self, args, workdir, name, env=None):
        self.out_path = os.path.join(workdir, name + ".out")
        self.err_path = os.path.join(workdir, name + ".err")
        full = dict(os.environ)
        full.update(env or {})
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=full)

    def text(self, which="out"):
        with open(self.out_path if which == "out" else self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def signal(self, sig):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Server(Proc):
    """veltrik-server on a free port, forwarding to `upstream`; returns once /healthz answers."""

    def __init__(self, workdir, upstream, *args, name="server", env=None, key=KEY, host="127.0.0.1"):
        self.port = free_port()
        key_file = os.path.join(workdir, name + ".key")
        with open(key_file, "w") as f:
            f.write(key + "\n")
        clean = {"ANTHROPIC_API_KEY": "", "CREDENTIALS_DIRECTORY": ""}
        clean.update(env or {})
        super().__init__([SERVER, "--listen", "%s:%d" % (host, self.port), "--upstream", upstream,
                          "--key-file", key_file] + list(args), workdir, name, clean)
        try:
            wait_until(lambda: self.proc.poll() is not None or self.healthy(), 20, name + " up")
        except AssertionError:
            self.stop()  # not left running when the test gives up on it
            raise
        if self.proc.poll() is not None:
            raise AssertionError(name + " ended at start: " + self.text("err"))

    def healthy(self):
        try:
            return post(self.port, None, "/healthz", "GET", timeout=2)[0] == 200
        except OSError:
            return False

    def log(self):
        """The access log, one JSON object per whole line, without the health checks."""
        lines = [json.loads(line) for line in self.text().splitlines(keepends=True) if line.endswith("\n")]
        return [e for e in lines if e["path"] != "/healthz"]


class Redis(Proc):
    """`tls`: (certificate, key, CA) files; then it speaks TLS only."""

    def __init__(self, workdir, port=None, bind="127.0.0.1", extra=(), tls=None):
        self.port = port or free_port()
        self.workdir = workdir
        self.bind = bind
        self.tls = tls
        listen = ["--port", str(self.port)]
        if tls:
            listen = ["--port", "0", "--tls-port", str(self.port), "--tls-cert-file", tls[0], "--tls-key-file", tls[1],
                      "--tls-ca-cert-file", tls[2], "--tls-auth-clients", "no"]
        super().__init__(["redis-server"] + listen + ["--bind", bind, "--save", "", "--appendonly", "no",
                                                      "--dir", workdir] + list(extra), workdir, "redis-%d" % self.port)
        wait_until(self.pong, 20, "redis up")

    def pong(self):
        try:
            with socket.create_connection((self.bind, self.port), timeout=1) as raw:
                s = raw
                if self.tls:  # only whether it is up: the server under test does the verifying
                    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                    ctx.check_hostname = False
                    ctx.verify_mode = ssl.CERT_NONE
                    s = ctx.wrap_socket(raw)
                with s:
                    s.sendall(b"PING\r\n")
                    # A password-protected Redis answers NOAUTH: up all the same.
                    return s.recv(64).startswith((b"+PONG", b"-NOAUTH"))
        except OSError:
            return False

    def stop(self):
        super().stop()
        wait_until(lambda: self.proc.poll() is not None, 10, "redis gone")


def make_ca(workdir, name):
    """A test CA: (certificate, key)."""
    cert, key = os.path.join(workdir, name + ".pem"), os.path.join(workdir, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def make_cert(workdir, ca, name, alt_names):
    """A server certificate signed by `ca` for `alt_names` ("DNS:…", "IP:…"): (certificate, key)."""
    cert, key, csr, ext = (os.path.join(workdir, name + x) for x in (".pem", ".key", ".csr", ".ext"))
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join(alt_names) + "\n")
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", "/CN=" + name], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial", "-out", cert,
                    "-days", "2", "-extfile", ext], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Haproxy(Proc):
    """Round robin over the given backends, each request on its own server connection."""

    def __init__(self, workdir, backend_ports, source=None):
        self.port = free_port()
        cfg = os.path.join(workdir, "haproxy.cfg")
        extra = " source " + source if source else ""
        servers = "\n".join("  server s%d 127.0.0.1:%d%s" % (i, p, extra) for i, p in enumerate(backend_ports))
        with open(cfg, "w") as f:
            f.write("""global
  maxconn 2000
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
  option http-server-close
  option forwardfor
frontend f
  bind 127.0.0.1:%d
  default_backend b
backend b
  balance roundrobin
%s
""" % (self.port, servers))
        super().__init__(["haproxy", "-db", "-f", cfg], workdir, "haproxy")
        wait_until(lambda: accepts(self.port), 20, "haproxy up")


def raw_exchange(port, data, timeout=30):
    """Sends `data` on one connection and reads until the server closes it."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
        return got


class Workdir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vl-server-it-")

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


__all__ = ["MockApi", "closed_port", "free_port", "Server", "Redis", "Haproxy", "Workdir", "post", "raw_exchange", "program_body", "program_reads",
           "wait_until", "accepts", "KEY", "SERVER", "signal", "make_ca", "make_cert"]
