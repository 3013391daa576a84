"""Start, script and read the mock Messages API (mock_api.py) from Python tests.

    with MockApi(tmpdir) as api:
        api.queue({"status": 401, "body": {"error": {"type": "x", "message": "y"}}})
        run_something(env={"VELTRIK_ANTHROPIC_URL": api.url("/v1/messages")})
        req = api.requests()[0]          # dict as logged, plus "raw_body" (bytes)
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

MOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mock_api.py")


class MockApi:
    def __init__(self, workdir=None, tls_cert=None, tls_key=None, reply_text=None, echo=False, extra_args=(),
                 host="127.0.0.1"):
        self._own_dir = None
        if workdir is None:
            self._own_dir = tempfile.TemporaryDirectory(prefix="vl-mock-")
            workdir = self._own_dir.name
        self.workdir = workdir
        self.log_path = os.path.join(workdir, "mock-requests.jsonl")
        self.tls = bool(tls_cert)
        self.host = host
        args = [sys.executable, MOCK, "--log", self.log_path, "--host", host]
        if tls_cert:
            args += ["--tls-cert", tls_cert, "--tls-key", tls_key]
        if reply_text is not None:
            args += ["--reply-text", reply_text]
        if echo:
            args.append("--echo")
        args += list(extra_args)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("mock did not start: %r" % line)
        self.port = int(line.split()[1])

    def url(self, path="/v1/messages", host=None):
        host = host or self.host
        if ":" in host:
            host = "[" + host + "]"
        return "%s://%s:%d%s" % ("https" if self.tls else "http", host, self.port, path)

    # Control requests go over plain HTTP only when the mock is plain; with TLS the
    # queue is fed through the same socket type.
    def _control(self, method, cmd, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(self.url("/__mock/" + cmd), data=data, method=method)
        ctx = None
        if self.tls:
            import ssl

            ctx = ssl._create_unverified_context()
        with urllib.request.urlopen(req, timeout=10, context=ctx) as r:
            return json.loads(r.read())

    def queue(self, *replies):
        return self._control("POST", "next", list(replies))

    def set_default(self, reply):
        return self._control("POST", "default", reply)

    def open_gate(self, name):
        return self._control("POST", "open", {"gate": name})

    def reset(self):
        return self._control("POST", "reset", {})

    def requests(self):
        """Logged requests in arrival order; each has "raw_body" (bytes) and "raw_head" (bytes)."""
        out = []
        if not os.path.exists(self.log_path):
            return out
        with open(self.log_path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    break  # the mock is still writing this one: it is not logged yet
                rec = json.loads(line)
                rec["raw_body"] = base64.b64decode(rec["body_b64"])
                rec["raw_head"] = base64.b64decode(rec["head_b64"])
                out.append(rec)
        return out

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()
        self.proc = None
        if self._own_dir:
            self._own_dir.cleanup()
            self._own_dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def closed_port():
    """A loopback port with nothing listening on it (connections are refused)."""
    import socket

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
