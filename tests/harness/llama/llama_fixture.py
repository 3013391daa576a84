"""A real local model server for tests: Debian's llama-server with a tiny random model.

    import sys; sys.path.insert(0, "<checkout>/tests/harness/llama")
    from llama_fixture import LlamaServer

    with LlamaServer(workdir) as llm:          # workdir: an empty folder of the test's own
        llm.base_url                             # "http://127.0.0.1:PORT/v1", for the client
        llm.model                                # "tiny", the name /v1/models lists
        ...                                      # the client talks to it
        [ex] = llm.exchanges()                   # what the server received and answered
        ex.path, ex.headers, ex.json["messages"], ex.status, ex.reply_json

llama-server runs inside the Debian testing root of make_root.sh (made there on first use;
`scripts/install-deps.sh --tests` makes it ahead), in a mount namespace of its own with
`workdir` bound in, listening on a Unix socket there. The test reaches it through a loopback
proxy in this process, which keeps every request and answer: that is how a test sees what
the model received. The model (tiny_gguf.py) is written into `workdir` at start; its text is
nonsense of lower-case words ending in a full stop, but the server, its API and its errors are
real. Options: `api_key` (then a request without "Authorization: Bearer KEY" gets llama-server's
401), `ctx` (the context size; a longer prompt gets its "exceed_context_size_error"), `alias`,
`think` (each answer's content then starts with a "<think>…</think>" block).
`stop()` ends the server (the proxy stays, and answers 502); `log()` is the server's output.
Needs root, or unprivileged user namespaces, for the mount namespace and chroot.
"""
import http.client
import http.server
import json
import os
import shutil
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROMPTS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "engine", "prompts"))
MAKE_ROOT = os.path.join(HERE, "make_root.sh")
INSIDE = "/opt/vl-model"  # where `workdir` is seen inside the root
# The answer's shape, so its length is bounded whatever max_tokens the client asks for, and
# its first word is too long to read as a shell command.
GRAMMAR = 'root ::= [a-z]{5,8} (" " [a-z]{1,8}){2,6} "."'
# The same answer after a reasoning block, as thinking models write it into the content.
THINK_GRAMMAR = 'root ::= "<think>" [a-z]{3,8} (" " [a-z]{1,8}){1,4} "</think>" "\\n\\n" ' + GRAMMAR[len("root ::= "):]


def root_path():
    return subprocess.run([MAKE_ROOT, "--path"], check=True, capture_output=True, text=True).stdout.strip()


def ensure_root():
    """The testing root, made now if it is missing (about two minutes, once per machine)."""
    path = root_path()
    if not os.path.isfile(os.path.join(path, "ready")):
        subprocess.run([MAKE_ROOT], check=True)
    return os.path.join(path, "root")


def in_root(root, workdir, argv):
    """The command line that runs `argv` inside `root` with `workdir` at INSIDE."""
    # Ended with the test process, even when that is killed.
    unshare = ["setpriv", "--pdeathsig", "TERM", "unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare[5:5] = ["--user", "--map-root-user"]
    script = 'mount --bind "$1" "$2$3" && shift 3 && exec chroot "$0" "$@"'
    return unshare + ["--", "sh", "-c", script, root, workdir, root, INSIDE] + list(argv)


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout):
        super().__init__("localhost", timeout=timeout)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.path)


class Exchange:
    """One request the proxy passed on, and the answer (status 502 when the server was gone)."""

    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body
        self.status, self.reply = None, b""

    @property
    def json(self):
        return json.loads(self.body)

    @property
    def reply_json(self):
        return json.loads(self.reply)


HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "host"}


def proxy_handler(fixture):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def body(self):
            if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
                data = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0], 16)
                    chunk = self.rfile.read(size + 2)[:size]
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return data
                    data += chunk
            return self.rfile.read(int(self.headers.get("Content-Length", 0)))

        def forward(self):
            ex = Exchange(self.command, self.path, {k.lower(): v for k, v in self.headers.items()}, self.body())
            with fixture.lock:
                fixture.log_of_exchanges.append(ex)
            headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
            reply_headers = {"Content-Type": "application/json"}
            try:
                conn = UnixConnection(fixture.socket_path, timeout=300)
                try:
                    conn.request(self.command, self.path, body=ex.body or None, headers=headers)
                    r = conn.getresponse()
                    status, reply = r.status, r.read()
                    reply_headers = {k: v for k, v in r.getheaders() if k.lower() not in HOP_BY_HOP}
                finally:
                    conn.close()
            except OSError as e:
                status, reply = 502, json.dumps({"proxy": "llama-server unreachable: %s" % e}).encode()
            ex.status, ex.reply = status, reply
            self.send_response(status)
            for k, v in reply_headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = do_POST = do_PUT = do_DELETE = forward

    return Handler


class LlamaServer:
    def __init__(self, workdir, alias="tiny", ctx=8192, api_key=None, think=False, seed=1, start_timeout=120):
        self.workdir = os.path.abspath(workdir)
        self.model = alias
        self.ctx = ctx
        self.api_key = api_key
        self.grammar = THINK_GRAMMAR if think else GRAMMAR
        self.seed = seed
        self.start_timeout = start_timeout
        self.lock = threading.Lock()
        self.log_of_exchanges = []
        self.proc = None
        self.proxy = None
        self.dir_fd = None
        self.log_path = os.path.join(self.workdir, "llama-server.log")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def socket_path(self):
        # Through the folder's descriptor: a socket's path may not be longer than 107 bytes.
        return "/proc/self/fd/%d/llama.sock" % self.dir_fd

    @property
    def base_url(self):
        return "http://127.0.0.1:%d/v1" % self.proxy.server_address[1]

    def exchanges(self, path=None):
        """Requests passed on so far (those to `path` only, when given), oldest first."""
        with self.lock:
            return [e for e in self.log_of_exchanges if path is None or e.path == path]

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def write_model(self, root):
        """The tiny model, its vocabulary made of the program's own prompt words."""
        shutil.copy(os.path.join(HERE, "tiny_gguf.py"), self.workdir)
        words = []
        for name in sorted(os.listdir(PROMPTS)):
            if name.endswith(".txt"):
                shutil.copy(os.path.join(PROMPTS, name), os.path.join(self.workdir, "words-" + name))
                words.append(INSIDE + "/words-" + name)
        argv = ["python3", INSIDE + "/tiny_gguf.py", INSIDE + "/tiny.gguf", "--seed", str(self.seed),
                "--words-from"] + words
        p = subprocess.run(in_root(root, self.workdir, argv), capture_output=True, text=True, timeout=120)
        if p.returncode != 0:
            raise RuntimeError("writing the tiny model failed: " + p.stdout + p.stderr)

    def start(self):
        os.makedirs(self.workdir, exist_ok=True)
        if self.dir_fd is None:
            self.dir_fd = os.open(self.workdir, os.O_RDONLY | os.O_DIRECTORY)
        root = ensure_root()
        if not os.path.exists(os.path.join(self.workdir, "tiny.gguf")):
            self.write_model(root)
        if self.proxy is None:
            self.proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), proxy_handler(self))
            self.proxy.daemon_threads = True
            threading.Thread(target=self.proxy.serve_forever, daemon=True).start()
        if os.path.exists(os.path.join(self.workdir, "llama.sock")):
            os.unlink(os.path.join(self.workdir, "llama.sock"))
        argv = ["llama-server", "-m", INSIDE + "/tiny.gguf", "--host", INSIDE + "/llama.sock", "-a", self.model,
                "-c", str(self.ctx), "-np", "1", "-t", "1", "-tb", "1", "--poll", "0", "-fa", "on", "-b", "2048", "-ub", "2048",
                "--no-webui", "--grammar", self.grammar]
        if self.api_key:
            argv += ["--api-key", self.api_key]
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(in_root(root, self.workdir, argv), stdout=log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
        end = time.monotonic() + self.start_timeout
        while not self.healthy():
            if self.proc.poll() is not None:
                raise RuntimeError("llama-server ended at start (%s):\n%s" % (self.proc.returncode, self.log()))
            if time.monotonic() > end:
                self.stop()
                raise RuntimeError("llama-server did not become ready:\n" + self.log())
            time.sleep(0.02)

    def healthy(self):
        """/health answers 200 once the model is loaded (503 "Loading model" before)."""
        try:
            conn = UnixConnection(self.socket_path, timeout=5)
            try:
                conn.request("GET", "/health")
                return conn.getresponse().status == 200
            finally:
                conn.close()
        except OSError:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def close(self):
        self.stop()
        if self.proxy is not None:
            self.proxy.shutdown()
            self.proxy.server_close()
            self.proxy = None
        if self.dir_fd is not None:
            os.close(self.dir_fd)
            self.dir_fd = None
