#!/usr/bin/env python3
"""A scriptable stand-in for the Anthropic Messages API (and the hosted enhancement
service, which answers in the same shape), for tests on loopback only.

    mock_api.py [--port-file F] [--log F] [--tls-cert C --tls-key K]
                [--reply-text T | --echo [--echo-prefix P] [--echo-chars N]]

Prints "PORT <n>" on stdout once listening (and writes <n> to --port-file).

Every request except the control ones is appended to --log as one JSON line:
  {"seq", "conn", "peer_port", "time", "method", "path", "version",
   "headers": [[name, value], ...]   (order and case as received, value without OWS),
   "head_b64": raw request line + header block,
   "body_b64": raw body bytes, "body": the body as text when it is UTF-8, else null}
"conn" numbers the TCP connections in accept order, so reuse shows as a repeated id.

Replies come from a FIFO queue, then from the default reply. A reply is a JSON object:
  status (200), body (string, or any JSON value which is sent compact), body_b64,
  headers ({name: value} or [[name, value], ...]), content_type ("application/json"),
  delay_ms (wait before answering), hang (true: never answer, keep the socket open),
  gate (a name: wait until POST /__mock/open {"gate": name} before answering),
  close (true: close the connection after the reply),
  raw / raw_b64 (send these bytes verbatim, then close: for broken replies),
  echo (true: answer {"content":[{"type":"text","text": echo_prefix + first N chars of
        the draft}]}; the draft is read from the <user_draft> block of the first message).
Default reply: 200 {"content":[{"type":"text","text": --reply-text}]}, or echo with --echo.

With --openai llama|ollama the mock is an OpenAI-compatible model server in the shape of
llama-server or Ollama instead:
  GET  .../models            the --models list, in that server's shape (never from the queue)
  POST .../chat/completions  {"choices":[{"message":{"role":"assistant","content": ...}}]};
        the content is --reply-text, or with --echo the prefix and the start of the draft
        (read from the <user_draft> block of the user message). A model not in --models is
        refused as Ollama refuses it (llama-server serves any name, as it does).
  --api-key K: a request without "Authorization: Bearer K" gets that server's 401.
  Reply fields for these: think (text: the content starts with "<think>text</think>\n\n"),
  reasoning (text: sent as message.reasoning_content), error (one of "loading", "context",
  "unauthorized", "unknown_model": that failure in the server's own shape).

Control endpoints (never logged, never taken from the queue):
  POST /__mock/next     body: one reply or a list of them, queued in order
  POST /__mock/default  body: one reply, the new default
  POST /__mock/reset    empty the queue
  POST /__mock/open     body: {"gate": name}; lets replies waiting on that gate go
  GET  /__mock/requests the log so far, as a JSON list
"""
import argparse
import base64
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
from http import HTTPStatus

CONTROL = "/__mock/"


class Mock:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.queue = []
        self.records = []
        self.seq = 0
        self.conn_seq = 0
        self.stop = threading.Event()
        self.gates = {}
        if args.openai:
            self.default = {}
        elif args.echo:
            self.default = {"echo": True}
        else:
            self.default = {"status": 200, "body": {"content": [{"type": "text", "text": args.reply_text}]}}
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.tls = None
        if args.tls_cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(args.tls_cert, args.tls_key)

    # ---- replies -------------------------------------------------------------------

    def next_reply(self):
        with self.lock:
            return self.queue.pop(0) if self.queue else dict(self.default)

    def record(self, rec):
        with self.lock:
            self.seq += 1
            rec["seq"] = self.seq
            self.records.append(rec)
            if self.log:
                self.log.write(json.dumps(rec, ensure_ascii=False) + "\n")
                self.log.flush()

    def echo_text(self, body):
        try:
            messages = json.loads(body)["messages"]
            content = [m for m in messages if m.get("role") == "user"][0]["content"]
            start = content.index("<user_draft>\n") + len("<user_draft>\n")
            end = content.rindex("\n</user_draft>")
            draft = content[start:end]
        except (ValueError, KeyError, IndexError, TypeError):
            draft = ""
        return self.args.echo_prefix + draft[: self.args.echo_chars]

    # ---- connections ---------------------------------------------------------------

    def serve(self, listener):
        listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                sock, peer = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            with self.lock:
                self.conn_seq += 1
                conn_id = self.conn_seq
            threading.Thread(target=self.connection, args=(sock, peer, conn_id), daemon=True).start()

    def connection(self, sock, peer, conn_id):
        try:
            sock.settimeout(None)
            if self.tls:
                sock.settimeout(10)
                sock = self.tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
            reader = sock.makefile("rb")
            while not self.stop.is_set():
                if not self.one_request(sock, reader, peer, conn_id):
                    break
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def one_request(self, sock, reader, peer, conn_id):
        line = reader.readline(65537)
        if not line:
            return False
        head = bytearray(line)
        parts = line.decode("latin-1").rstrip("\r\n").split(" ")
        if len(parts) != 3:
            return False
        method, path, version = parts
        headers = []
        while True:
            h = reader.readline(65537)
            if not h:
                return False
            head += h
            if h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("latin-1").rstrip("\r\n").partition(":")
            headers.append([name, value.strip(" \t")])
        lower = {n.lower(): v for n, v in headers}
        if lower.get("expect", "").lower() == "100-continue":
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        if "chunked" in lower.get("transfer-encoding", "").lower():
            body = bytearray()
            while True:
                size = int(reader.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while reader.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                body += reader.read(size)
                reader.readline()
            body = bytes(body)
        else:
            body = reader.read(int(lower.get("content-length", "0") or 0))
        wants_close = lower.get("connection", "").lower() == "close" or version == "HTTP/1.0"

        if path.startswith(CONTROL):
            status, payload = self.control(method, path, body)
            self.send(sock, {"status": status, "body": payload})
            return not wants_close

        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        self.record({
            "conn": conn_id,
            "peer_port": peer[1],
            "time": time.time(),
            "method": method,
            "path": path,
            "version": version,
            "headers": headers,
            "head_b64": base64.b64encode(bytes(head)).decode(),
            "body_b64": base64.b64encode(body).decode(),
            "body": text,
        })
        if self.args.openai and method == "GET" and path.endswith("/models"):
            self.send(sock, self.openai_models(), close=wants_close)
            return not wants_close
        reply = self.next_reply()
        if self.args.openai:
            reply = self.openai_reply(reply, lower, text or "")
        if reply.get("gate"):
            gate = self.gate(reply["gate"])
            while not gate.wait(0.05):
                if self.stop.is_set():
                    return False
        if reply.get("delay_ms"):
            if self.stop.wait(reply["delay_ms"] / 1000.0):
                return False
        if reply.get("hang"):
            self.stop.wait()
            return False
        if "raw" in reply or "raw_b64" in reply:
            raw = base64.b64decode(reply["raw_b64"]) if "raw_b64" in reply else reply["raw"].encode("utf-8")
            sock.sendall(raw)
            return False
        if reply.get("echo"):
            reply = dict(reply)
            reply.setdefault("body", {"content": [{"type": "text", "text": self.echo_text(text or "")}]})
        self.send(sock, reply, close=wants_close or reply.get("close", False))
        return not (wants_close or reply.get("close", False))

    def send(self, sock, reply, close=False):
        status = int(reply.get("status", 200))
        if "body_b64" in reply:
            body = base64.b64decode(reply["body_b64"])
        else:
            b = reply.get("body", "")
            body = b.encode("utf-8") if isinstance(b, str) else json.dumps(b, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        try:
            reason = HTTPStatus(status).phrase
        except ValueError:
            reason = "Whatever"
        hdrs = reply.get("headers", {})
        hdrs = list(hdrs.items()) if isinstance(hdrs, dict) else [tuple(h) for h in hdrs]
        names = {n.lower() for n, _ in hdrs}
        out = [f"HTTP/1.1 {status} {reason}"]
        if "content-type" not in names:
            out.append("Content-Type: " + reply.get("content_type", "application/json"))
        if "content-length" not in names:
            out.append(f"Content-Length: {len(body)}")
        out += [f"{n}: {v}" for n, v in hdrs]
        out.append("Connection: close" if close else "Connection: keep-alive")
        sock.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)

    # ---- OpenAI-compatible servers -------------------------------------------------

    def openai_models(self):
        names = self.args.models
        if self.args.openai == "ollama":
            data = [{"id": n, "object": "model", "created": 1700000000, "owned_by": "library"} for n in names]
            return {"status": 200, "body": {"object": "list", "data": data}}
        # llama-server lists its one model twice: its own shape and OpenAI's.
        return {"status": 200, "body": {
            "models": [{"name": n, "model": n, "type": "model", "capabilities": ["completion"]} for n in names],
            "object": "list",
            "data": [{"id": n, "object": "model", "created": 1700000000, "owned_by": "llamacpp"} for n in names]}}

    def openai_error(self, kind, model):
        ollama = self.args.openai == "ollama"
        if kind == "unauthorized":
            if ollama:
                return 401, {"error": {"message": "unauthorized", "type": "api_error", "param": None, "code": None}}
            return 401, {"error": {"code": 401, "message": "Invalid API Key", "type": "authentication_error"}}
        if kind == "unknown_model":
            return 404, {"error": {"message": 'model "%s" not found, try pulling it first' % model,
                                   "type": "api_error", "param": None, "code": None}}
        if kind == "loading":
            return 503, {"error": {"code": 503, "message": "Loading model", "type": "unavailable_error"}}
        if kind == "context":
            if ollama:
                return 400, {"error": {"message": "prompt is longer than the model's context length",
                                       "type": "invalid_request_error", "param": None, "code": None}}
            return 400, {"error": {"code": 400, "type": "exceed_context_size_error", "n_prompt_tokens": 9000,
                                   "n_ctx": 4096,
                                   "message": "the request exceeds the available context size, try increasing it"}}
        raise ValueError("unknown error kind " + kind)

    def openai_reply(self, reply, headers, text):
        if "raw" in reply or "raw_b64" in reply or "body" in reply or "body_b64" in reply:
            return reply
        try:
            model = json.loads(text).get("model", "")
        except (ValueError, AttributeError):
            model = ""
        out = {k: v for k, v in reply.items() if k in ("delay_ms", "hang", "gate", "close", "headers")}
        kind = reply.get("error")
        if not kind and self.args.api_key and headers.get("authorization") != "Bearer " + self.args.api_key:
            kind = "unauthorized"
        if not kind and self.args.openai == "ollama" and model not in self.args.models:
            kind = "unknown_model"
        if kind:
            out["status"], out["body"] = self.openai_error(kind, model)
            return out
        content = self.echo_text(text) if (reply.get("echo") or self.args.echo) else self.args.reply_text
        if reply.get("text") is not None:
            content = reply["text"]
        if reply.get("think") is not None:
            content = "<think>" + reply["think"] + "</think>\n\n" + content
        message = {"role": "assistant", "content": content}
        if reply.get("reasoning") is not None:
            message["reasoning_content"] = reply["reasoning"]
        out["status"] = 200
        out["body"] = {"id": "chatcmpl-%d" % self.seq, "object": "chat.completion", "created": int(time.time()),
                       "model": model, "choices": [{"index": 0, "message": message, "finish_reason": "stop"}],
                       "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}}
        return out

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())

    def control(self, method, path, body):
        cmd = path[len(CONTROL):].split("?")[0]
        try:
            data = json.loads(body) if body else None
        except ValueError:
            return 400, {"error": "bad json"}
        with self.lock:
            if cmd == "next" and method == "POST":
                self.queue.extend(data if isinstance(data, list) else [data])
                return 200, {"queued": len(self.queue)}
            if cmd == "default" and method == "POST":
                self.default = data
                return 200, {"ok": True}
            if cmd == "reset" and method == "POST":
                self.queue.clear()
                return 200, {"ok": True}
            if cmd == "open" and method == "POST":
                self.gates.setdefault(data["gate"], threading.Event()).set()
                return 200, {"ok": True}
            if cmd == "requests" and method == "GET":
                return 200, list(self.records)
        return 404, {"error": "unknown control " + cmd}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--log")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--reply-text", default="<ENHANCED>")
    p.add_argument("--echo", action="store_true", help="default reply echoes the start of the draft")
    p.add_argument("--echo-prefix", default="ENHANCED: ")
    p.add_argument("--echo-chars", type=int, default=40)
    p.add_argument("--openai", choices=["llama", "ollama"], help="be an OpenAI-compatible model server")
    p.add_argument("--models", default="tiny-model", help="comma-separated model names (--openai)")
    p.add_argument("--api-key", help="the bearer key the model server wants (--openai)")
    args = p.parse_args()
    if args.host not in ("127.0.0.1", "::1", "localhost") and not args.host.startswith("127.") \
            and not os.environ.get("VL_MOCK_PRIVATE_NETNS"):
        p.error("the mock only listens on loopback (or, in a test's own network namespace, its address)")
    args.models = [m for m in args.models.split(",") if m]
    if bool(args.tls_cert) != bool(args.tls_key):
        p.error("--tls-cert and --tls-key go together")

    mock = Mock(args)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    port = listener.getsockname()[1]

    def on_signal(*_):
        # Leave at once, but never in the middle of writing a log line.
        mock.stop.set()
        mock.lock.acquire(timeout=1)
        os._exit(0)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(f"PORT {port}", flush=True)

    mock.serve(listener)
    listener.close()
    # Hanging and idle connections are daemon threads: leave without waiting for them.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
