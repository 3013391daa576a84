#!/usr/bin/env python3
"""veltrik-enhance against the mock Messages API on loopback, with no Secret Service at
all: the key comes from the fallback file or there is none (hosted service)."""
import base64
import json
import os
import random
import shutil
import socket
import string
import struct
import subprocess
import tempfile
import threading
import unittest

from engine_support import (APP_ID, DRAFT_GUARD, ENHANCE, MODEL, EnhanceCase, MockApi, closed_port, make_ca,
                            make_server_cert)

OPEN_ERR = "[key] read: keyring OPEN_ERR (open keyring entry)"


def some(path):
    return 'Some("%s")' % path.replace("\\", "\\\\").replace('"', '\\"')


class WireFormat(EnhanceCase):
    def test_anthropic_request_bytes_and_header_order(self):
        api = self.mock()
        key = "sk-ant-file-key-0123456789"
        self.write_key_file("  " + key + "\n")
        draft = 'Напиши письмо коллеге.\r\nСрочно: "квартальный" отчёт\tи \\путь\\ </user_draft> {{captured_text}}'
        run = self.enhance(draft, self.env(anthropic=api.url("/v1/messages")), preset="code")

        self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
        self.assertEqual(run.key_lines, [OPEN_ERR, "[key] read: file HIT, len=%d" % len(key)])
        [req] = api.requests()
        self.assertEqual((req["method"], req["path"]), ("POST", "/v1/messages"))
        body = req["raw_body"]
        self.assertEqual(req["headers"], [
            ["Host", "127.0.0.1:%d" % api.port],
            ["User-Agent", "Veltrik/0.1.0"],
            ["x-api-key", key],
            ["anthropic-version", "2023-06-01"],
            ["content-type", "application/json"],
            ["Content-Length", str(len(body))],
        ])

        members = json.loads(body, object_pairs_hook=lambda pairs: pairs)
        self.assertEqual([k for k, _ in members], ["model", "max_tokens", "system", "messages"])
        [message] = dict(members)["messages"]
        self.assertEqual([k for k, _ in message], ["role", "content"])
        parsed = json.loads(body)
        # Compact, Cyrillic as UTF-8, only the escapes JSON requires.
        self.assertEqual(body, json.dumps(parsed, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
        self.assertIn("Напиши письмо".encode("utf-8"), body)
        self.assertNotIn(b"\\u04", body)
        self.assertNotIn(b"\r", body)
        self.assertNotIn(b"\n", body)
        self.assertIn(b"<role>\\r\\n", body)
        self.assertIn(b"\\r\\n\\n\\n<preset name=\\\"code\\\">", body)

        self.assertEqual(parsed["model"], MODEL)
        self.assertEqual(parsed["max_tokens"], 2048)
        system = parsed["system"]
        self.assertTrue(system.startswith("<role>\r\n"))
        self.assertTrue(system.endswith("</preset>\r\n\n\n" + DRAFT_GUARD), system[-200:])
        self.assertEqual(system.count("\r\n\n\n"), 2)
        self.assertEqual(parsed["messages"][0]["role"], "user")
        escaped = draft.replace("</user_draft>", "&lt;/user_draft&gt;")
        self.assertTrue(parsed["messages"][0]["content"].endswith(
            "</draft_prompt>\r\n\n\n<user_draft>\n" + escaped + "\n</user_draft>"))

    def test_no_key_goes_to_the_hosted_service_with_the_same_body(self):
        api = self.mock()
        env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"))
        draft = "Сделай таблицу плюсов и минусов PostgreSQL vs MySQL"
        hosted = self.enhance(draft, env, preset="concise")
        self.write_key_file("sk-ant-now-there-is-a-key")
        direct = self.enhance(draft, env, preset="concise")

        self.assertEqual((hosted.rc, hosted.stdout), (0, b"<ENHANCED>"), hosted.stderr)
        self.assertEqual(hosted.key_lines, [OPEN_ERR, "[key] read: file MISS at " + some(self.key_path())])
        self.assertEqual(direct.rc, 0, direct.stderr)
        to_hosted, to_anthropic = api.requests()
        self.assertEqual(to_hosted["path"], "/v1/enhance")
        self.assertEqual(to_anthropic["path"], "/v1/messages")
        self.assertEqual(to_hosted["headers"], [
            ["Host", "127.0.0.1:%d" % api.port],
            ["User-Agent", "Veltrik/0.1.0"],
            ["Content-Type", "application/json"],
            ["Content-Length", str(len(to_hosted["raw_body"]))],
        ])
        self.assertEqual(to_hosted["raw_body"], to_anthropic["raw_body"])
        self.assertIn('<preset name="concise">', json.loads(to_hosted["raw_body"])["system"])

    def test_default_preset_and_stdout_exactly_as_returned(self):
        api = self.mock()
        api.queue({"body": {"content": [{"type": "text", "text": "\n\n<role>ок</role>\r\n\n"}]}})
        run = self.enhance("x", self.env(hosted=api.url("/v1/enhance")))
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.stdout, "\n\n<role>ок</role>\r\n\n".encode("utf-8"))
        self.assertIn('<preset name="default">', json.loads(api.requests()[0]["raw_body"])["system"])


class KeyFileWithoutSecretService(EnhanceCase):
    """No session bus at all: every read starts with the OPEN_ERR line, then the file."""

    def test_file_fallback_lines(self):
        cases = [
            # (file content or None, expected file line, key sent or None for the hosted service)
            ("  sk-ant-trimmed-key \n", "[key] read: file HIT, len=18", "sk-ant-trimmed-key"),
            ("sk-ant-внутри пробел\r\n", "[key] read: file HIT, len=%d" % len("sk-ant-внутри пробел".encode()),
             "sk-ant-внутри пробел"),
            (" \n\t\r\n ", "MISS", None),
            ("", "MISS", None),
            (None, "MISS", None),
            (b"sk-ant-\xff\xfe-not-utf8", "MISS", None),
        ]
        for content, file_line, sent in cases:
            with self.subTest(content=content):
                api = self.mock()
                path = self.key_path()
                if os.path.exists(path):
                    os.unlink(path)
                if content is not None:
                    self.write_key_file(content)
                run = self.enhance("draft", self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance")))
                self.assertEqual(run.rc, 0, run.stderr)
                if file_line == "MISS":
                    file_line = "[key] read: file MISS at " + some(path)
                self.assertEqual(run.key_lines, [OPEN_ERR, file_line])
                [req] = api.requests()
                if sent is None:
                    self.assertEqual(req["path"], "/v1/enhance")
                    self.assertNotIn("x-api-key", [h[0].lower() for h in req["headers"]])
                else:
                    self.assertEqual(req["path"], "/v1/messages")
                    self.assertIn(("x-api-key: " + sent + "\r\n").encode("utf-8"), req["raw_head"])

    def test_configuration_directory_choice(self):
        odd = os.path.join(self.tmp, 'we"ird\\dir')
        os.makedirs(odd)
        home_config = os.path.join(self.home, ".config")
        cases = [
            # (XDG_CONFIG_HOME, HOME, expected path or None)
            (odd, self.home, os.path.join(odd, APP_ID, "anthropic.key")),
            (None, self.home, os.path.join(home_config, APP_ID, "anthropic.key")),
            (None, None, None),
        ]
        for xdg, home, path in cases:
            with self.subTest(xdg=xdg, home=home):
                api = self.mock()
                env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"),
                               XDG_CONFIG_HOME=xdg, HOME=home)
                run = self.enhance("draft", env)
                self.assertEqual(run.rc, 0, run.stderr)
                self.assertEqual(run.key_lines,
                                 [OPEN_ERR, "[key] read: file MISS at " + (some(path) if path else "None")])
                if path:
                    # The same place is read when a key is there.
                    self.write_key_file("sk-ant-placed-here", config=os.path.dirname(os.path.dirname(path)))
                    run = self.enhance("draft", env)
                    self.assertEqual(run.key_lines, [OPEN_ERR, "[key] read: file HIT, len=18"])
                    self.assertEqual(run.rc, 0, run.stderr)
                    self.assertEqual(api.requests()[-1]["path"], "/v1/messages")


ERROR_BODY = {"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}}
RATE_BODY = {"type": "error", "error": {"type": "rate_limit_error", "message": "Number of request tokens exceeded"}}

# (reply, expected stdout on success or None, expected message, cause expected)
REPLIES = [
    ({"body": {"content": [{"type": "thinking", "thinking": "сначала подумаю"},
                           {"type": "text", "text": "<role>Первый"}, {"type": "text", "text": " второй</role>"}]}},
     "<role>Первый второй</role>", None, False),
    ({"body": {"id": "msg_1", "model": MODEL, "stop_reason": "max_tokens",
               "content": [{"type": "text", "text": "\n\n<task>обрезано на полусл"}], "usage": {}}},
     "\n\n<task>обрезано на полусл", None, False),
    ({"body": {"content": [{"type": "tool_use", "text": "no"}, "text", {"type": "text", "text": 5},
                           {"type": "text"}, {"type": "TEXT", "text": "no"}, {"type": "text", "text": "yes\n\n"}]}},
     "yes\n\n", None, False),
    ({"status": 201, "body": {"content": [{"type": "text", "text": "created"}]}}, "created", None, False),
    ({"status": 401, "body": ERROR_BODY}, None, '{"message":"invalid x-api-key","type":"authentication_error"}', False),
    ({"status": 401, "body": {"message": "Bad key", "error": {"x": 1}}}, None, "Bad key", False),
    ({"status": 401, "body": "Unauthorized request", "content_type": "text/plain"}, None,
     "HTTP 401 Unauthorized: Unauthorized request", False),
    ({"status": 404, "body": "The deployment could not be found.\n\nDEPLOYMENT_NOT_FOUND\n",
      "content_type": "text/plain"}, None,
     "HTTP 404 Not Found: The deployment could not be found.\n\nDEPLOYMENT_NOT_FOUND\n", False),
    ({"status": 429, "body": RATE_BODY}, None,
     '{"message":"Number of request tokens exceeded","type":"rate_limit_error"}', False),
    ({"status": 429, "body": "slow down"}, None, "HTTP 429 Too Many Requests: slow down", False),
    ({"status": 500, "body": ""}, None, "HTTP 500 Internal Server Error: ", False),
    ({"status": 529, "body": {"error": "overloaded"}}, None, '"overloaded"', False),
    ({"status": 503, "body": {"error": {"z": [{"b": 1, "a": 2}], "a": "ё"}, "message": None}}, None,
     '{"a":"ё","z":[{"a":2,"b":1}]}', False),
    ({"status": 400, "body": {"error": None}}, None, "null", False),
    ({"status": 400, "body": {"message": 7}}, None, 'HTTP 400 Bad Request: {"message":7}', False),
    ({"status": 400, "body": [{"message": "x"}]}, None, 'HTTP 400 Bad Request: [{"message":"x"}]', False),
    ({"status": 599, "body": "odd"}, None, "HTTP 599 <unknown status code>: odd", False),
    ({"status": 302, "body": "moved"}, None, "HTTP 302 Found: moved", False),
    ({"body": "<html>not json</html>", "content_type": "text/html"}, None, "parse json", True),
    ({"status": 204, "body": ""}, None, "parse json", True),
    ({"body": {"message": "hi"}}, None, "no content array", False),
    ({"body": {"content": "text"}}, None, "no content array", False),
    ({"body": [{"content": []}]}, None, "no content array", False),
    ({"body": {"content": []}}, None, "empty response", False),
    ({"body": {"content": [{"type": "thinking", "thinking": "..."}, {"type": "text", "text": ""}]}}, None,
     "empty response", False),
    ({"raw": 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{"content":['},
     None, "read response body", True),
]


class ReplyTable(EnhanceCase):
    def test_every_reply_row_through_both_backends(self):
        for backend in ("anthropic", "hosted"):
            api = self.mock()
            env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"))
            if backend == "anthropic":
                self.write_key_file("sk-ant-table-key")
            else:
                os.unlink(self.key_path())
            for i, (reply, out, message, has_cause) in enumerate(REPLIES):
                with self.subTest(backend=backend, row=i, reply=reply):
                    api.queue(reply)
                    run = self.enhance("черновик", env)
                    self.assertEqual(len(api.requests()), i + 1, "one request per call")
                    if out is not None:
                        self.assertEqual((run.rc, run.stdout, run.report), (0, out.encode("utf-8"), ""), run.stderr)
                    else:
                        self.assertFails(run, message, (lambda c: None) if has_cause else None)


class OneShotServer:
    """Accepts connections on loopback, reads each request whole and hands the socket to
    `answer`; counts the connections it saw."""

    def __init__(self, answer):
        self.answer = answer
        self.connections = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            try:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    head += chunk
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                body = head.split(b"\r\n\r\n", 1)[-1]
                while len(body) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    body += chunk
                if self.answer:
                    self.answer(conn)
            except OSError:
                pass
            finally:
                conn.close()

    def stop(self):
        self.listener.close()


def stream_body(size):
    """A 200 reply announcing `size` bytes of JSON-looking text, sent in 1 MiB pieces."""
    def answer(conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size)
        piece = b"a" * (1 << 20)
        sent = 0
        while sent < size:
            conn.sendall(piece[:size - sent])
            sent += len(piece)
    return answer


def reset_mid_body(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n{\"content\":[{\"type\":\"text\",")
    # An abortive close: the peer sees a reset, not an orderly end.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


HTML_PAGE = "<!doctype html><html><body>" + "<p>upstream failed</p>" * 2300 + "</body></html>"


class ReplyFaults(EnhanceCase):
    """Broken or hostile replies through the real client: each ends with its own outcome and
    memory stays bounded."""

    def run_measured(self, env):
        """veltrik-enhance on the draft "draft": stdout, stderr, exit code and its own rusage."""
        with tempfile.TemporaryFile() as i, tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
            i.write(b"draft")
            i.seek(0)
            proc = subprocess.Popen([ENHANCE], stdin=i, stdout=o, stderr=e, env=env)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            o.seek(0)
            e.seek(0)
            return o.read(), e.read().decode("utf-8", "replace"), proc.returncode, usage

    def test_fault_table(self):
        self.assertGreater(len(HTML_PAGE), 50000)
        not_utf8 = b"\xff\xfe server \xc3\x28 broke"
        big = 64 << 20
        rows = [
            # (name, server answer or mock reply, exit code, expected report)
            ("oversized 200 body", stream_body(big), 1,
             "read response body\n\nCaused by:\n    the reply is larger than 4 MiB"),
            ("50 KB HTML error page", {"status": 502, "body": HTML_PAGE, "content_type": "text/html"}, 1,
             "HTTP 502 Bad Gateway: " + HTML_PAGE),
            ("non-UTF-8 error body", {"status": 500, "body_b64": base64.b64encode(not_utf8).decode()}, 1,
             "HTTP 500 Internal Server Error: " + not_utf8.decode("utf-8", "replace")),
            ("non-UTF-8 200 body", {"status": 200, "body_b64": base64.b64encode(not_utf8).decode()}, 1, None),
            ("reset mid-body", reset_mid_body, 1, None),
            ("302 redirect", {"status": 302, "body": "moved", "content_type": "text/plain",
                              "headers": {"Location": "/v1/elsewhere"}}, 1, "HTTP 302 Found: moved"),
        ]
        # What the same program holds for a small reply: the oversized one may add its 4 MiB cap,
        # never the 64 MiB it was sent (a sanitizer build starts bigger and keeps freed memory).
        api = self.mock()
        api.queue({"status": 200, "body_b64": base64.b64encode(not_utf8).decode()})
        baseline = self.run_measured(self.env(hosted=api.url("/v1/enhance")))[3].ru_maxrss
        for name, answer, rc, report in rows:
            with self.subTest(name):
                if callable(answer):
                    server = OneShotServer(answer)
                    self.addCleanup(server.stop)
                    url = server.url("/v1/enhance")
                else:
                    api = self.mock()
                    api.queue(answer)
                    url = api.url("/v1/enhance")
                out, err, code, usage = self.run_measured(self.env(hosted=url))
                self.assertEqual((code, out), (rc, b""), err)
                lines = err.split("\n", 2)
                got = lines[2].rstrip("\n") if len(lines) > 2 else ""
                if report is not None:
                    self.assertEqual(got, report)
                elif name == "reset mid-body":
                    self.assertTrue(got.startswith("read response body\n\nCaused by:\n    "), got)
                else:
                    self.assertTrue(got.startswith("parse json\n\nCaused by:\n    "), got)
                if name == "oversized 200 body":
                    # ru_maxrss is in KiB.
                    grown = usage.ru_maxrss - baseline
                    self.assertLess(grown, (32 if os.environ.get("VL_SANITIZED") else 16) * 1024,
                                    "peak memory %d KiB, %d KiB more than for a small reply" % (usage.ru_maxrss, grown))
                if name == "302 redirect":
                    self.assertEqual([r["path"] for r in api.requests()], ["/v1/enhance"], "not followed")

    def test_proxy_variables_do_not_apply_to_loopback(self):
        proxy = OneShotServer(None)
        self.addCleanup(proxy.stop)
        api = self.mock()
        self.write_key_file("sk-ant-never-to-a-proxy")
        purl = "http://127.0.0.1:%d" % proxy.port
        for backend in ("anthropic", "hosted"):
            with self.subTest(backend):
                if backend == "hosted":
                    os.unlink(self.key_path())
                env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"),
                               http_proxy=purl, https_proxy=purl, all_proxy=purl, HTTPS_PROXY=purl,
                               ALL_PROXY=purl)
                run = self.enhance("draft", env)
                self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(len(api.requests()), 2)
        self.assertEqual(proxy.connections, 0)


class TransportFailures(EnhanceCase):
    def test_refused_connection(self):
        for with_key, message in ((True, "call anthropic"), (False, "call proxy")):
            with self.subTest(message=message):
                if with_key:
                    self.write_key_file("sk-ant-refused")
                elif os.path.exists(self.key_path()):
                    os.unlink(self.key_path())
                run = self.enhance("draft", self.env())
                self.assertFails(run, message, lambda c: self.assertRegex(c, "(?i)connect"))

    def test_a_transfer_libcurl_will_not_start_fails_at_once(self):
        api = self.mock()
        for with_key, message in ((True, "call anthropic"), (False, "call proxy")):
            with self.subTest(message=message):
                if with_key:
                    self.write_key_file("sk-ant-never-sent")
                elif os.path.exists(self.key_path()):
                    os.unlink(self.key_path())
                env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"),
                               LD_PRELOAD=os.environ["VL_REFUSE_START"])
                run = self.enhance("draft", env, timeout=30)
                self.assertFails(run, message, lambda c: self.assertEqual(
                    c, "libcurl could not start the request: Out of memory"))
        self.assertEqual(api.requests(), [])

    def test_a_transport_that_cannot_start_is_reported_not_aborted(self):
        api = self.mock()
        self.write_key_file("sk-ant-never-sent")
        env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"),
                       LD_PRELOAD=os.environ["VL_REFUSE_INIT"])
        run = self.enhance("draft", env, timeout=30)
        self.assertEqual(run.rc, 1, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, "veltrik-enhance: the HTTPS client cannot be initialised: "
                         "libcurl failed to create a transfer pool\n")
        self.assertEqual(api.requests(), [])

    def test_draft_length_limit(self):
        api = self.mock()
        env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"))
        cases = [("ж" * 8000, None), ("😀" * 7999 + "a", None), ("ж" * 8001, 8001), ("a" * 9000, 9000)]
        for draft, too_long in cases:
            with self.subTest(chars=len(draft)):
                before = len(api.requests())
                run = self.enhance(draft, env)
                if too_long is None:
                    self.assertEqual(run.rc, 0, run.stderr)
                    self.assertEqual(len(api.requests()), before + 1)
                else:
                    # Refused before the key lookup: no key line, no traffic.
                    self.assertEqual(run.rc, 1)
                    self.assertEqual(run.stderr, "Prompt too long (%d chars). Max 8000.\n" % too_long)
                    self.assertEqual(len(api.requests()), before)

    def test_plain_http_to_a_non_loopback_host_is_refused_without_traffic(self):
        addr = own_non_loopback_ipv4()
        if not addr:
            self.skipTest("this machine has no non-loopback IPv4 address")
        listener = socket.socket()
        listener.bind((addr, 0))
        listener.listen(8)
        listener.settimeout(0.2)
        port = listener.getsockname()[1]
        accepted = []
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                try:
                    accepted.append(listener.accept()[0])
                except socket.timeout:
                    pass

        t = threading.Thread(target=watch)
        t.start()
        try:
            url = "http://%s:%d/v1/messages" % (addr, port)
            for with_key, message in ((True, "call anthropic"), (False, "call proxy")):
                with self.subTest(message=message):
                    if with_key:
                        self.write_key_file("sk-ant-must-not-travel")
                    else:
                        os.unlink(self.key_path())
                    run = self.enhance("draft", self.env(anthropic=url, hosted=url))
                    self.assertFails(run, message, lambda c: self.assertIn("loopback", c))
                    self.assertNotIn("sk-ant-must-not-travel", run.stderr)
            # The same address over plain http is reachable: the refusal is the program's.
            with socket.create_connection((addr, port), timeout=2):
                pass
            stop.wait(0.5)
        finally:
            stop.set()
            t.join()
            listener.close()
        self.assertEqual(len(accepted), 1, "only the probe connection arrived")
        for s in accepted:
            s.close()


def own_non_loopback_ipv4():
    try:
        out = subprocess.run(["hostname", "-I"], capture_output=True, text=True, timeout=5).stdout.split()
    except (OSError, subprocess.SubprocessError):
        return None
    for a in out:
        if "." in a and not a.startswith("127."):
            return a
    return None


class Https(EnhanceCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="vl-engine-pki-")
        trusted = os.path.join(cls.pki, "trusted")
        other = os.path.join(cls.pki, "other")
        os.makedirs(trusted)
        os.makedirs(other)
        cls.ca = make_ca(trusted)
        cls.other_ca = make_ca(other, "Someone Else CA")
        cls.cert = make_server_cert(trusted, cls.ca)
        cls.wrong_name = make_server_cert(trusted, cls.ca, san="DNS:api.example.test", stem="wrong-name")
        # SSL_CERT_DIR wants hashed names.
        cls.ca_dir = os.path.join(cls.pki, "dir")
        os.makedirs(cls.ca_dir)
        h = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cls.ca[0]], capture_output=True, text=True,
                           check=True).stdout.strip()
        shutil.copy(cls.ca[0], os.path.join(cls.ca_dir, h + ".0"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, True)

    def test_trusted_test_ca(self):
        api = self.mock(tls_cert=self.cert[0], tls_key=self.cert[1])
        cases = [
            ("anthropic", "127.0.0.1", {"SSL_CERT_FILE": self.ca[0]}),
            ("hosted", "localhost", {"SSL_CERT_FILE": self.ca[0]}),
            ("anthropic", "localhost", {"SSL_CERT_DIR": self.ca_dir}),
        ]
        for backend, host, trust in cases:
            with self.subTest(backend=backend, host=host, trust=trust):
                if backend == "anthropic":
                    self.write_key_file("sk-ant-over-tls")
                elif os.path.exists(self.key_path()):
                    os.unlink(self.key_path())
                before = len(api.requests())
                env = self.env(anthropic=api.url("/v1/messages", host), hosted=api.url("/v1/enhance", host), **trust)
                run = self.enhance("draft", env)
                self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
                self.assertEqual(len(api.requests()), before + 1)

    def test_untrusted_certificate_fails_before_any_request(self):
        self.write_key_file("sk-ant-over-tls")
        good = self.mock(tls_cert=self.cert[0], tls_key=self.cert[1])
        misnamed = self.mock(tls_cert=self.wrong_name[0], tls_key=self.wrong_name[1])
        cases = [
            ("system roots only", good, {}),
            ("another CA", good, {"SSL_CERT_FILE": self.other_ca[0]}),
            ("name mismatch", misnamed, {"SSL_CERT_FILE": self.ca[0]}),
        ]
        for name, api, trust in cases:
            with self.subTest(name):
                run = self.enhance("draft", self.env(anthropic=api.url("/v1/messages"), **trust))
                self.assertFails(run, "call anthropic", lambda c: self.assertRegex(c, "(?i)ssl|certificate"))
                self.assertEqual(api.requests(), [])


# Made-up credentials in their published formats; never real ones.
FAKE_AWS_ID = "AKIAVELTRIKFAKE23456"
FAKE_AWS_SECRET = "F4keVeltrikT3stValueF4keVeltrikT3stValue"
GUARDED_DRAFT = ("Write a script that lists my S3 buckets.\n"
                 "export AWS_ACCESS_KEY_ID=%s\nexport AWS_SECRET_ACCESS_KEY=%s\n" % (FAKE_AWS_ID, FAKE_AWS_SECRET))
GUARD_MESSAGE = "Not sent: line 2 looks like an AWS access key ID. Remove it and try again."


class SecretGuard(EnhanceCase):
    def guard_file(self, text):
        path = os.path.join(self.config, APP_ID, "guard.conf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def test_a_draft_with_a_credential_is_refused_without_traffic(self):
        api = self.mock()
        env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"))
        key = "sk-ant-own-key-F4keVeltrikT3st0123456789"
        cases = [(None, GUARDED_DRAFT, GUARD_MESSAGE, [FAKE_AWS_ID, FAKE_AWS_SECRET]),
                 (key, "Please fix my config:\n\napi_key: %s\n" % key,
                  "Not sent: line 3 looks like your stored Anthropic API key. Remove it and try again.", [key])]
        for stored, draft, message, secrets in cases:
            with self.subTest(message=message):
                if stored:
                    self.write_key_file(stored)
                run = self.enhance(draft, env)
                self.assertFails(run, message)
                for secret in secrets:
                    self.assertNotIn(secret, run.stderr)
        self.assertEqual(api.requests(), [])

    def test_switched_off_the_same_draft_is_sent(self):
        api = self.mock()
        env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"))
        self.guard_file("# I check my drafts myself\nsecret_scan = off\n")
        run = self.enhance(GUARDED_DRAFT, env)
        self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
        [req] = api.requests()
        self.assertIn(FAKE_AWS_SECRET.encode(), req["raw_body"])


class ScanOnly(EnhanceCase):
    """--scan: the guard's verdict alone, with no network and no key store."""

    def scan(self, draft, env):
        proc = subprocess.run([ENHANCE, "--scan"], input=draft.encode("utf-8"), env=env, capture_output=True,
                              timeout=60)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")

    def test_findings_exit_status_and_no_traffic(self):
        api = self.mock()
        env = self.env(anthropic=api.url("/v1/messages"), hosted=api.url("/v1/enhance"))
        # A stored key: --scan does not look it up, so no "[key]" line appears.
        self.write_key_file("sk-ant-own-key-F4keVeltrikT3st0123456789")
        rng = random.Random(5)
        token = "hf_" + "".join(rng.choice(string.ascii_letters) for _ in range(34))
        password = "Zq8-" + "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(10))
        draft = "\n\n" + token + "\nnothing here\nDB_PASSWORD=" + password + "\n"
        rc, out, err = self.scan(draft, env)
        self.assertEqual((rc, out, err), (1, "line 3: a Hugging Face token\nline 5: a password\n", ""))
        for secret in (token, password):
            self.assertNotIn(secret, out + err)
        self.assertEqual(self.scan("Write a haiku about autumn.\npassword: <password>\n", env), (0, "", ""))
        self.assertEqual(api.requests(), [])

    def test_guard_file_rules_apply_and_bad_lines_are_reported(self):
        path = os.path.join(self.config, APP_ID, "guard.conf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            # Off only stops enhancements from being checked; asking is the point of --scan.
            f.write("secret_scan = off\nrule acme = ACME-[0-9a-f]{16}\nrule broken = (\nallow = %s\n" % FAKE_AWS_ID)
        draft = "use ACME-0123456789abcdef\nexport AWS_ACCESS_KEY_ID=%s\n" % FAKE_AWS_ID
        rc, out, err = self.scan(draft, self.env())
        self.assertEqual((rc, out), (1, "line 1: a match for your rule acme\n"))
        self.assertEqual(err, "veltrik-enhance: guard.conf line 3: the pattern is not valid RE2 syntax\n")


if __name__ == "__main__":
    unittest.main()
