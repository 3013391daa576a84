"""Loopback HTTPS and HTTP servers for the WinHTTP transport's tests.

usage: loopback_server.py CERT KEY PORTS_FILE
Writes "HTTPS_PORT HTTP_PORT" to PORTS_FILE once both listen; runs until killed.
  /echo  answers a JSON object: method, path, headers (names in lower case), body
  /big   answers 5 MiB, over the transport's reply bound
  /hang  never answers
  /hanging  answers how many /hang requests are waiting
"""
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIG = 5 << 20
forever = threading.Event()
hanging = [0]
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, kind="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/hang":
            with lock:
                hanging[0] += 1
            forever.wait()
            return
        if self.path == "/hanging":
            with lock:
                n = hanging[0]
            return self.answer(str(n).encode(), "text/plain")
        if self.path == "/big":
            return self.answer(b"x" * BIG, "text/plain")
        self.answer(json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8"),
        }).encode("utf-8"))

    do_GET = handle_any
    do_POST = handle_any


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    cert, key, ports_file = sys.argv[1:4]
    secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    for s in (secure, plain):
        s.daemon_threads = True
        serve(s)
    tmp = ports_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (secure.server_address[1], plain.server_address[1]))
    os.rename(tmp, ports_file)
    forever.wait()


if __name__ == "__main__":
    main()
