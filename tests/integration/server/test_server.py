"""veltrik-server end to end: the refusals as the desktop program shows them, upstream
faults, limits shared through Redis behind haproxy (and kept in one process without it),
draining on SIGTERM and the command line."""
import hashlib
import http.client
import json
import os
import re
import select
import signal
import socket
import subprocess
import threading
import unittest

from server_support import (KEY, SERVER, Haproxy, MockApi, Redis, Server, Workdir, accepts, closed_port, free_port,
                            make_ca, make_cert, post, program_body, program_reads, raw_exchange, wait_until)

DRAFT = "Напиши план поездки в Казань на выходные, бюджет 30000 ₽"
TOKEN = "team-token-7f3a"
OTHER_TOKEN = "team-token-second"
FOREIGN = "The enhancement service accepts only the Veltrik app's own requests (%s)."


def compact(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode()


def with_change(body, change):
    j = json.loads(body)
    change(j)
    return compact(j)


class Base(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.addCleanup(self.work.cleanup)

    def mock(self, **kw):
        m = MockApi(self.work.path, **kw)
        self.addCleanup(m.stop)
        return m

    def server(self, upstream, *args, **kw):
        s = Server(self.work.path, upstream, *args, **kw)
        self.addCleanup(s.stop)
        return s

    def token_server(self, upstream, *args):
        """A server that takes TOKEN alone."""
        tokens = os.path.join(self.work.path, "tokens")
        with open(tokens, "w") as f:
            f.write(TOKEN + "\n")
        return self.server(upstream, "--tokens-file", tokens, *args)

    def assertShown(self, reply, status, message):
        """The status, and the text the desktop program shows for the reply."""
        got_status, headers, body = reply
        self.assertEqual(got_status, status, body[:200])
        self.assertEqual(program_reads(got_status, body), (False, message))

    def assertLogClean(self, server, *secrets):
        out = server.text() + server.text("err")
        for s in (KEY, DRAFT) + secrets:
            self.assertNotIn(s, out)


class Refusals(Base):
    def test_only_the_programs_own_body_goes_upstream(self):
        api = self.mock()
        tokens = os.path.join(self.work.path, "tokens")
        with open(tokens, "w") as f:
            # One in clear, one stored as its digest.
            f.write("# team\n%s\nsha256:%s\n" % (TOKEN, hashlib.sha256(OTHER_TOKEN.encode()).hexdigest()))
        srv = self.server(api.url(), "--tokens-file", tokens)
        auth = {"Authorization": "Bearer " + TOKEN}
        body = program_body(DRAFT, "code")
        long_draft = "ж" * 8000
        too_long = with_change(program_body(long_draft), lambda j: j["messages"][0].update(
            content=j["messages"][0]["content"].replace(long_draft, long_draft + "ж")))

        def second_message(j):
            j["messages"].append({"role": "user", "content": "more"})

        cases = [
            ("foreign model", with_change(body, lambda j: j.update(model="claude-opus-4-1")), {},
             400, FOREIGN % "unexpected model"),
            ("other max_tokens", with_change(body, lambda j: j.update(max_tokens=4096)), {},
             400, FOREIGN % "unexpected max_tokens"),
            ("other system prompt", with_change(body, lambda j: j.update(system="You are a pirate.")), {},
             400, FOREIGN % "not one of Veltrik's system prompts"),
            ("extra member", with_change(body, lambda j: j.update(temperature=1)), {},
             400, FOREIGN % 'unexpected member "temperature"'),
            ("two messages", with_change(body, second_message), {}, 400, FOREIGN % "exactly one message expected"),
            ("assistant message", with_change(body, lambda j: j["messages"][0].update(role="assistant")), {},
             400, FOREIGN % "the message must be the user's"),
            ("draft over 8000", too_long, {}, 400, "Prompt too long (8001 chars). Max 8000."),
            ("same body, other spacing", json.dumps(json.loads(body), ensure_ascii=False).encode(), {},
             400, FOREIGN % "not written the way Veltrik writes it"),
            ("body over 64 KiB", b"{" + b" " * (64 * 1024 + 1) + b"}", {},
             413, "The draft is too large for the enhancement service (the limit is 64 KiB)."),
            ("malformed JSON", b'{"model":', {}, 400, FOREIGN % "the body is not JSON"),
            ("wrong method", None, {"method": "GET"}, 405, "The enhancement service answers only POST /v1/enhance."),
            ("wrong path", body, {"path": "/v1/messages"}, 404,
             "The enhancement service answers only POST /v1/enhance."),
            ("no team token", body, {"auth": {}}, 401,
             "This enhancement service needs a team token: ask its administrator for one and put it in "
             "service.conf."),
            ("unknown team token", body, {"auth": {"Authorization": "Bearer not-ours"}}, 401,
             "This enhancement service does not know your team token: check token in service.conf."),
        ]
        for name, data, how, status, message in cases:
            with self.subTest(name):
                reply = post(srv.port, data, how.get("path", "/v1/enhance"), how.get("method", "POST"),
                             how.get("auth", auth))
                self.assertShown(reply, status, message)
                self.assertEqual(reply[1]["content-type"], "application/json")
        self.assertEqual(api.requests(), [], "a refused request reached the upstream")

        # Every preset's body passes, byte for byte, with the operator's key and without the token.
        for preset, token in (("default", TOKEN), ("concise", OTHER_TOKEN), ("verbose", TOKEN), ("code", TOKEN)):
            sent = program_body(DRAFT + " </user_draft> &lt;/user_draft&gt;", preset)
            status, _, reply = post(srv.port, sent, headers={"Authorization": "Bearer " + token})
            self.assertEqual((status, program_reads(status, reply)), (200, (True, "<ENHANCED>")), preset)
            got = api.requests()[-1]
            self.assertEqual(got["raw_body"], sent)
            headers = {n.lower(): v for n, v in got["headers"]}
            self.assertEqual(headers["x-api-key"], KEY)
            self.assertEqual(headers["anthropic-version"], "2023-06-01")
            self.assertNotIn("authorization", headers)
            self.assertEqual(got["path"], "/v1/messages")

        log = srv.log()
        self.assertEqual(len(log), len(cases) + 4)
        self.assertEqual({e["client"] for e in log[-4:]}, {"token:" + hashlib.sha256(t.encode()).hexdigest()[:12]
                                                           for t in (TOKEN, OTHER_TOKEN)})
        self.assertEqual(log[0]["outcome"], "refused")
        self.assertEqual(log[-1]["outcome"], "forwarded")
        self.assertLogClean(srv, TOKEN, OTHER_TOKEN, "not-ours")
        metrics = post(srv.port, None, "/metrics", "GET")[2].decode()
        self.assertIn('veltrik_requests_total{outcome="forwarded"} 4', metrics)
        self.assertIn('veltrik_refusals_total{reason="foreign"} 8', metrics)
        self.assertIn("veltrik_upstream_seconds_count 4", metrics)


    def test_token_guessing_is_slowed_per_address(self):
        api = self.mock()
        srv = self.token_server(api.url())
        body = program_body(DRAFT)
        guesses = [post(srv.port, body, headers={"Authorization": "Bearer guess-%d" % i})[0] for i in range(11)]
        self.assertEqual(guesses, [401] * 10 + [429])
        # Even the right token waits now, from that address; nothing went upstream.
        status, headers, _ = post(srv.port, body, headers={"Authorization": "Bearer " + TOKEN})
        self.assertEqual(status, 429)
        self.assertGreaterEqual(int(headers["retry-after"]), 1)
        self.assertEqual(api.requests(), [])


class UpstreamFaults(Base):
    def test_faults_answer_with_their_own_status_and_message(self):
        api = self.mock()
        # Test-only: the 30 s upstream limit shortened to 1 s.
        srv = self.server(api.url(), env={"VELTRIK_SERVER_UPSTREAM_TIMEOUT_MS": "1000"})
        body = program_body(DRAFT)
        overloaded = {"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}}
        cases = [
            ("no answer", [{"hang": True}], 504, None, (False, "Anthropic did not answer within 1 s: try again.")),
            ("closed without answer", [{"raw": ""}, {"raw": ""}], 502, None,
             (False, "The enhancement service cannot reach Anthropic right now: try again later.")),
            ("reset mid-reply", [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"con"}], 502, None,
             (False, "The enhancement service cannot reach Anthropic right now: try again later.")),
            ("5xx passed through", [{"status": 529, "body": overloaded}], 529, compact(overloaded),
             (False, '{"message":"Overloaded","type":"overloaded_error"}')),
            ("plain 500 passed through", [{"status": 500, "body": "upstream broke", "content_type": "text/plain"}],
             500, b"upstream broke", (False, "HTTP 500 Internal Server Error: upstream broke")),
            ("oversized reply", [{"status": 200, "body": {"content": [{"type": "text", "text": "x" * (2 << 20)}]}}],
             502, None, (False, "Anthropic's reply was larger than the enhancement service accepts.")),
            ("fine again", [], 200, None, (True, "<ENHANCED>")),
        ]
        for name, replies, status, exact, shown in cases:
            with self.subTest(name):
                api.reset()
                if replies:
                    api.queue(*replies)
                got_status, headers, reply = post(srv.port, body)
                self.assertEqual(got_status, status, reply[:200])
                if exact is not None:
                    self.assertEqual(reply, exact)
                self.assertEqual(program_reads(got_status, reply), shown)
        outcomes = [e["outcome"] for e in srv.log()]
        self.assertEqual(outcomes, ["upstream_timeout", "upstream_unreachable", "upstream_unreachable", "forwarded",
                                    "forwarded", "upstream_too_large", "forwarded"])
        self.assertLogClean(srv)

    def test_tls_upstream_verified_and_kept_alive(self):
        cert, key = os.path.join(self.work.path, "cert.pem"), os.path.join(self.work.path, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        api = self.mock(tls_cert=cert, tls_key=key)
        url = api.url(host="localhost")
        trusted = self.server(url, "--upstream-ca", cert, name="trusted")
        for _ in range(3):
            status, _, reply = post(trusted.port, program_body(DRAFT))
            self.assertEqual((status, program_reads(status, reply)), (200, (True, "<ENHANCED>")))
        self.assertEqual({r["conn"] for r in api.requests()}, {1}, "one kept-alive TLS connection")
        # The system's roots do not vouch for the mock: refused, nothing sent.
        untrusted = self.server(url, name="untrusted")
        self.assertShown(post(untrusted.port, program_body(DRAFT)), 502,
                         "The enhancement service cannot reach Anthropic right now: try again later.")
        self.assertEqual(len(api.requests()), 3)
        self.assertIn("certificate verify failed", untrusted.text("err"))

    def test_unreachable_upstream(self):
        srv = self.server("http://127.0.0.1:%d/v1/messages" % closed_port())
        self.assertShown(post(srv.port, program_body(DRAFT)), 502,
                         "The enhancement service cannot reach Anthropic right now: try again later.")


def run_limit_scenario(test, port, client, expect_instances=None):
    """burst 3, 1 a minute: three pass, the fourth and fifth are refused with the wait."""
    body = program_body(DRAFT)
    hdrs = {"X-Forwarded-For": client}
    for _ in range(3):
        status, _, reply = post(port, body, headers=hdrs)
        test.assertEqual(status, 200, reply)
    for _ in range(2):
        status, headers, reply = post(port, body, headers=hdrs)
        test.assertEqual(status, 429, reply)
        wait = int(headers["retry-after"])
        test.assertTrue(1 <= wait <= 60, wait)
        ok, text = program_reads(status, reply)
        test.assertFalse(ok)
        test.assertRegex(text, r"^Too many enhancements in a short time: try again in (\d+ s|1 min)\.$")


class Limits(Base):
    LIMITS = ("--burst", "3", "--per-minute", "1", "--trust-proxy", "127.0.0.1")

    def test_shared_across_instances_through_redis(self):
        api = self.mock()
        redis = Redis(self.work.path)
        self.addCleanup(redis.stop)
        url = "redis://127.0.0.1:%d" % redis.port
        a = self.server(api.url(), "--redis", url, *self.LIMITS, name="a")
        b = self.server(api.url(), "--redis", url, *self.LIMITS, name="b")
        for s in (a, b):
            self.assertEqual(post(s.port, None, "/readyz", "GET")[0], 200)
        lb = Haproxy(self.work.path, [a.port, b.port])
        self.addCleanup(lb.stop)

        run_limit_scenario(self, lb.port, "198.51.100.7")
        # Round robin: each instance both passed and refused a request of that client.
        for s in (a, b):
            statuses = {e["status"] for e in s.log() if e["client"] == "198.51.100.7"}
            self.assertEqual(statuses, {200, 429}, s.text())
        # Another client has its own allowance.
        self.assertEqual(post(lb.port, program_body(DRAFT), headers={"X-Forwarded-For": "198.51.100.8"})[0], 200)

        redis.stop()
        for _ in range(2):  # whichever instance takes it
            reply = post(lb.port, program_body(DRAFT), headers={"X-Forwarded-For": "198.51.100.9"})
            self.assertShown(reply, 503, "The enhancement service cannot check its limits right now: try again in a "
                                         "minute.")
            self.assertEqual(reply[1]["retry-after"], "60")
        self.assertEqual(post(a.port, None, "/readyz", "GET")[0], 503)

        redis = Redis(self.work.path, redis.port)
        self.addCleanup(redis.stop)
        for _ in range(2):
            self.assertEqual(post(lb.port, program_body(DRAFT), headers={"X-Forwarded-For": "198.51.100.9"})[0], 200)
        self.assertEqual(post(b.port, None, "/readyz", "GET")[0], 200)
        self.assertLogClean(a)
        self.assertLogClean(b)

    def test_one_instance_keeps_them_without_redis(self):
        api = self.mock()
        srv = self.server(api.url(), *self.LIMITS)
        run_limit_scenario(self, srv.port, "198.51.100.7")
        self.assertEqual(post(srv.port, program_body(DRAFT), headers={"X-Forwarded-For": "198.51.100.8"})[0], 200)
        # Without a trusted proxy the header is the client's to forge: it is not taken.
        plain = self.server(api.url(), "--burst", "1", "--per-minute", "1", name="plain")
        self.assertEqual(post(plain.port, program_body(DRAFT), headers={"X-Forwarded-For": "10.0.0.1"})[0], 200)
        self.assertEqual(post(plain.port, program_body(DRAFT), headers={"X-Forwarded-For": "10.0.0.2"})[0], 429)

    def test_daily_cap(self):
        api = self.mock()
        redis = Redis(self.work.path)
        self.addCleanup(redis.stop)
        fast = ("--burst", "2", "--per-minute", "1000000", "--daily", "3")
        for name, extra in (("local", ()), ("redis", ("--redis", "redis://127.0.0.1:%d" % redis.port))):
            with self.subTest(name):
                srv = self.server(api.url(), *(fast + extra), name=name)
                for _ in range(3):
                    self.assertEqual(post(srv.port, program_body(DRAFT))[0], 200)
                status, headers, reply = post(srv.port, program_body(DRAFT))
                self.assertEqual(status, 429)
                ok, text = program_reads(status, reply)
                self.assertRegex(text, r"^You have used today's 3 enhancements: try again in (\d+ h )?\d+ (min|s)\.$")
                self.assertLessEqual(int(headers["retry-after"]), 86400)


class Drain(Base):
    def test_sigterm_finishes_requests_in_flight(self):
        api = self.mock()
        api.set_default({"gate": "go", "status": 200, "body": {"content": [{"type": "text", "text": "late"}]}})
        srv = self.server(api.url())
        results = []

        def one():
            status, _, reply = post(srv.port, program_body(DRAFT))
            results.append((status, program_reads(status, reply)))

        threads = [threading.Thread(target=one) for _ in range(3)]
        for t in threads:
            t.start()
        wait_until(lambda: len(api.requests()) == 3, 20, "three requests upstream")
        srv.signal(signal.SIGTERM)
        wait_until(lambda: not accepts(srv.port), 10, "new connections refused")
        self.assertIsNone(srv.proc.poll())
        api.open_gate("go")
        for t in threads:
            t.join(30)
        self.assertEqual(results, [(200, (True, "late"))] * 3)
        self.assertEqual(srv.proc.wait(timeout=20), 0)
        self.assertEqual(len(srv.log()), 3)

    def test_the_stop_timeout_follows_the_drain(self):
        """Under systemd (a stand-in notification socket), SIGTERM asks for the drain plus 10 s."""
        api = self.mock()
        path = os.path.join(self.work.path, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(path)
        sock.settimeout(30)
        srv = self.server(api.url(), "--drain-seconds", "45", env={"NOTIFY_SOCKET": path})
        srv.signal(signal.SIGTERM)
        self.assertEqual(sock.recv(256), b"EXTEND_TIMEOUT_USEC=55000000")
        self.assertEqual(srv.proc.wait(timeout=30), 0)

    def test_a_second_sigterm_ends_the_drain(self):
        api = self.mock()
        api.set_default({"gate": "never"})
        srv = self.server(api.url(), "--drain-seconds", "600")
        def unanswered():
            try:
                post(srv.port, program_body(DRAFT))
            except OSError:
                pass  # the process ends with it in flight

        threading.Thread(target=unanswered, daemon=True).start()
        wait_until(lambda: len(api.requests()) == 1, 20, "the request upstream")
        srv.signal(signal.SIGTERM)
        wait_until(lambda: not accepts(srv.port), 10, "new connections refused")
        srv.signal(signal.SIGTERM)
        self.assertEqual(srv.proc.wait(timeout=60), 0)
        self.assertIn("second signal", srv.text("err"))
        self.assertEqual(srv.log(), [], "ended without waiting for the upstream")


class ClientIdentity(Base):
    def test_behind_haproxy_the_client_cannot_pick_its_bucket(self):
        """haproxy connects from 127.0.0.2 (trusted); desktops come from 127.0.0.3 and .4."""
        api = self.mock()
        body = program_body(DRAFT)
        cases = [
            # name, --listen, [(source, forged X-Forwarded-For or None, status wanted)]
            ("forged header every request", "127.0.0.1",
             [("127.0.0.3", "10.9.0.%d" % i, 200 if i == 0 else 429) for i in range(5)]),
            ("two forged lines", "127.0.0.1",
             [("127.0.0.3", None, 200), ("127.0.0.3", ["10.9.1.1", "10.9.1.2"], 429)]),
            ("listening on [::]: the proxy arrives IPv4-mapped", "[::]",
             [("127.0.0.3", None, 200), ("127.0.0.4", None, 200), ("127.0.0.3", None, 429)]),
        ]
        for name, listen, steps in cases:
            with self.subTest(name):
                srv = self.server(api.url(), "--burst", "1", "--per-minute", "1", "--trust-proxy", "127.0.0.2",
                                  host=listen, name="s" + str(len(name)))
                lb = Haproxy(self.work.path, [srv.port], source="127.0.0.2")
                self.addCleanup(lb.stop)
                got = []
                for source, forged, _ in steps:
                    conn = http.client.HTTPConnection("127.0.0.1", lb.port, timeout=30, source_address=(source, 0))
                    conn.putrequest("POST", "/v1/enhance")
                    for value in ([forged] if isinstance(forged, str) else forged or []):
                        conn.putheader("X-Forwarded-For", value)
                    conn.putheader("Content-Length", str(len(body)))
                    conn.endheaders(body)
                    r = conn.getresponse()
                    r.read()
                    conn.close()
                    got.append(r.status)
                self.assertEqual(got, [want for _, _, want in steps])
                self.assertEqual({e["client"] for e in srv.log()}, {src for src, _, _ in steps})
                lb.stop()


def chunked(body, extension=b"", trailer=b""):
    return b"%x%s\r\n%s\r\n0\r\n%s\r\n" % (len(body), extension, body, trailer)


def head(lines, version="HTTP/1.1"):
    return ("POST /v1/enhance %s\r\nHost: x\r\n" % version + "".join(h + "\r\n" for h in lines) + "\r\n").encode()


class Framing(Base):
    def test_what_cannot_be_framed_is_refused_with_400(self):
        api = self.mock()
        srv = self.token_server(api.url())
        body = program_body(DRAFT)
        auth = "Authorization: Bearer " + TOKEN
        te = ["Transfer-Encoding: chunked", "Connection: close", auth]
        cases = [
            # name, bytes sent, first status line, part of the message or None
            ("chunk extension of 1 MiB", head(te) + chunked(body, b";x=" + b"a" * (1 << 20)),
             b"HTTP/1.1 400", "a chunk line or trailer is too large"),
            ("trailer of 1 MiB", head(te) + chunked(body, trailer=b"X-T: " + b"a" * (1 << 20) + b"\r\n"),
             b"HTTP/1.1 400", "a chunk line or trailer is too large"),
            ("chunked, identity smuggles a second request",
             head(["Transfer-Encoding: chunked, identity", auth]) + b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
             b"HTTP/1.1 400", "the only transfer coding taken is chunked"),
            ("malformed request line", b"GARBAGE\r\n\r\n", b"HTTP/1.1 400", "could not read the request"),
            ("100 Continue only after the token check",
             head(["Content-Length: %d" % len(body), "Expect: 100-continue", "Authorization: Bearer nope"]),
             b"HTTP/1.1 401", "does not know your team token"),
            ("HTTP/1.0 answered as HTTP/1.0", b"GET /readyz HTTP/1.0\r\n\r\n", b"HTTP/1.0 200", None),
            ("plain chunked still taken", head(te) + chunked(body), b"HTTP/1.1 200", None),
        ]
        for name, data, status_line, message in cases:
            with self.subTest(name):
                got = raw_exchange(srv.port, data)
                self.assertTrue(got.startswith(status_line), got[:200])
                self.assertEqual(got.count(b"HTTP/1."), 1, got[:400])
                if message:
                    self.assertIn(message, json.loads(got.split(b"\r\n\r\n", 1)[1])["message"])
        self.assertEqual(len(api.requests()), 1)

    def test_connections_without_a_body_take_no_place_in_flight(self):
        api = self.mock()
        srv = self.server(api.url(), "--max-in-flight", "2")
        body = program_body(DRAFT)
        silent = []
        for _ in range(2):
            s = socket.create_connection(("127.0.0.1", srv.port), timeout=30)
            self.addCleanup(s.close)
            s.sendall(head(["Content-Length: %d" % len(body), "Expect: 100-continue"]))
            silent.append(s)
        for s in silent:  # the server has read both heads
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 100"))
        status, _, reply = post(srv.port, body)
        self.assertEqual(status, 200, reply)


    def test_at_the_connection_cap_an_idle_connection_makes_room(self):
        api = self.mock()
        srv = self.server(api.url(), "--max-connections", "2")

        def connections_open(conn):
            conn.request("GET", "/metrics")
            return int(re.search(rb"veltrik_connections (\d+)", conn.getresponse().read()).group(1))

        idle = []
        for want in (1, 2):
            conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=30)
            self.addCleanup(conn.close)
            idle.append(conn)
            # Only ours are open: the start's health check has ended.
            wait_until(lambda: connections_open(conn) == want, 20, "%d connections" % want)
        # The first has been idle since its answer arrived, before the second's last request
        # was sent. A third connection: the one idle longest is closed to let it in (long
        # before its own idle timeout); the other stays.
        older, newer = idle
        status, _, reply = post(srv.port, program_body(DRAFT))
        self.assertEqual(status, 200, reply)
        readable, _, _ = select.select([older.sock, newer.sock], [], [], 30)
        self.assertEqual(readable, [older.sock])
        self.assertEqual(older.sock.recv(4096), b"")
        newer.request("GET", "/healthz")
        self.assertEqual(newer.getresponse().read(), b"ok\n")


class UpstreamOnce(Base):
    def test_a_post_the_upstream_may_have_read_is_not_sent_again(self):
        api = self.mock()
        srv = self.server(api.url())
        body = program_body(DRAFT)
        self.assertEqual(post(srv.port, body)[0], 200)  # leaves a kept-alive upstream connection
        api.queue({"raw": ""})  # read the request on it, then close without an answer
        self.assertShown(post(srv.port, body), 502,
                         "The enhancement service cannot reach Anthropic right now: try again later.")
        self.assertEqual(len(api.requests()), 2)
        self.assertEqual(post(srv.port, body)[0], 200)


    def test_a_client_that_hangs_up_abandons_its_upstream_call(self):
        api = self.mock()
        api.set_default({"gate": "never"})
        srv = self.server(api.url())
        body = program_body(DRAFT)
        with socket.create_connection(("127.0.0.1", srv.port), timeout=30) as s:
            s.sendall(head(["Content-Length: %d" % len(body)]) + body)
            wait_until(lambda: len(api.requests()) == 1, 20, "the request upstream")
        wait_until(lambda: srv.log(), 20, "the log line")
        self.assertEqual([(e["outcome"], e["status"]) for e in srv.log()], [("client_gone", 499)])


    def test_an_endless_chunk_line_from_the_upstream_is_too_large(self):
        api = self.mock()
        srv = self.server(api.url())
        head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            ("chunk extension of 1 MiB", head_ + "2;x=" + "a" * (1 << 20) + "\r\n{}\r\n0\r\n\r\n"),
            ("trailer of 1 MiB", head_ + "2\r\n{}\r\n0\r\nX-T: " + "a" * (1 << 20) + "\r\n\r\n"),
        ]
        for name, raw in cases:
            with self.subTest(name):
                api.reset()
                api.queue({"raw": raw})
                self.assertShown(post(srv.port, program_body(DRAFT)), 502,
                                 "Anthropic's reply was larger than the enhancement service accepts.")


class RedisDeployments(Base):
    def test_redis_as_operators_run_it(self):
        api = self.mock()
        password = os.path.join(self.work.path, "redis-password")
        with open(password, "w") as f:
            f.write("s3cret-limits\n")
        creds = os.path.join(self.work.path, "creds")
        os.mkdir(creds)
        with open(os.path.join(creds, "redis-password"), "w") as f:
            f.write("s3cret-limits\n")
        acl = ["--user", "limits", "on", ">s3cret-limits", "~*", "+@all"]
        cases = [
            # name, bind, redis-server options, URL form, server options, environment
            ("IPv6 loopback", "::1", [], "redis://[::1]:%d", [], {}),
            ("password file", "127.0.0.1", ["--requirepass", "s3cret-limits"], "redis://127.0.0.1:%d",
             ["--redis-password-file", password], {}),
            ("ACL user, password as systemd credential", "127.0.0.1", acl, "redis://limits@127.0.0.1:%d", [],
             {"CREDENTIALS_DIRECTORY": creds}),
        ]
        for name, bind, redis_args, url, args, env in cases:
            with self.subTest(name):
                redis = Redis(self.work.path, bind=bind, extra=redis_args)
                self.addCleanup(redis.stop)
                srv = self.server(api.url(), "--redis", url % redis.port, *args, env=env, name="r" + str(len(name)))
                self.assertEqual(post(srv.port, None, "/readyz", "GET")[0], 200)
                self.assertEqual(post(srv.port, program_body(DRAFT))[0], 200)
                self.assertLogClean(srv, "s3cret-limits")


    def certificates(self):
        """The CA the service trusts, and Redis certificates: trusted, from another CA, for another host."""
        ca = make_ca(self.work.path, "limits-ca")
        other = make_ca(self.work.path, "other-ca")
        loopback = ["DNS:localhost", "IP:127.0.0.1"]
        return (ca, make_cert(self.work.path, ca, "redis-good", loopback),
                make_cert(self.work.path, other, "redis-foreign", loopback),
                make_cert(self.work.path, ca, "redis-elsewhere", ["DNS:redis.example.org"]))

    def test_redis_over_tls_counts_limits_once_verified(self):
        api = self.mock()
        ca, good, _, _ = self.certificates()
        password = os.path.join(self.work.path, "redis-password")
        with open(password, "w") as f:
            f.write("s3cret-limits\n")
        acl = ["--user", "limits", "on", ">s3cret-limits", "~*", "+@all"]
        cases = [
            # name, redis-server options, URL form
            ("password, host name", ["--requirepass", "s3cret-limits"], "rediss://localhost:%d"),
            ("ACL user, address", acl, "rediss://limits@127.0.0.1:%d"),
        ]
        for i, (name, redis_args, url) in enumerate(cases):
            with self.subTest(name):
                redis = Redis(self.work.path, extra=redis_args, tls=(good[0], good[1], ca[0]))
                self.addCleanup(redis.stop)
                args = ("--redis", url % redis.port, "--redis-ca", ca[0], "--redis-password-file", password,
                        "--burst", "1", "--per-minute", "1")
                a = self.server(api.url(), *args, name="a%d" % i)
                b = self.server(api.url(), *args, name="b%d" % i)
                self.assertEqual(post(a.port, None, "/readyz", "GET")[0], 200)
                # One allowance between the two: counted in Redis.
                self.assertEqual(post(a.port, program_body(DRAFT))[0], 200)
                self.assertEqual(post(b.port, program_body(DRAFT))[0], 429)
                self.assertLogClean(a, "s3cret-limits")

    def test_redis_certificate_that_does_not_verify_is_refused(self):
        api = self.mock()
        ca, good, foreign, elsewhere = self.certificates()
        cases = [
            # name, certificate Redis shows, URL form, server options, OpenSSL's reason
            ("another CA", foreign, "rediss://localhost:%d", ["--redis-ca", ca[0]],
             "unable to get local issuer certificate"),
            ("another host name", elsewhere, "rediss://localhost:%d", ["--redis-ca", ca[0]], "hostname mismatch"),
            ("another address", elsewhere, "rediss://127.0.0.1:%d", ["--redis-ca", ca[0]], "IP address mismatch"),
            # Redis sends its CA along: a root the system's bundle does not hold.
            ("the system's CAs only", good, "rediss://localhost:%d", [], "self-signed certificate in certificate chain"),
        ]
        for i, (name, cert, url, args, reason) in enumerate(cases):
            with self.subTest(name):
                redis = Redis(self.work.path, tls=(cert[0], cert[1], ca[0]))
                self.addCleanup(redis.stop)
                srv = self.server(api.url(), "--redis", url % redis.port, *args, name="v%d" % i)
                said = "Redis at %s: TLS handshake: certificate not accepted: %s" % (url % redis.port, reason)
                wait_until(lambda: said in srv.text("err"), 20, "the line at start: " + said)
                status, _, ready = post(srv.port, None, "/readyz", "GET")
                self.assertEqual(status, 503)
                self.assertIn(reason, ready.decode())
                self.assertShown(post(srv.port, program_body(DRAFT)), 503,
                                 "The enhancement service cannot check its limits right now: try again in a minute.")
        self.assertEqual(api.requests(), [])

    def test_a_redis_that_never_answers_is_a_refusal(self):
        api = self.mock()
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)  # connections complete in the kernel; nothing is ever read or written
        for scheme in ("redis", "rediss"):
            with self.subTest(scheme):
                srv = self.server(api.url(), "--redis", "%s://127.0.0.1:%d" % (scheme, silent.getsockname()[1]),
                                  name=scheme)
                self.assertEqual(post(srv.port, None, "/readyz", "GET")[0], 503)
                self.assertShown(post(srv.port, program_body(DRAFT)), 503,
                                 "The enhancement service cannot check its limits right now: try again in a minute.")
        self.assertEqual(api.requests(), [])


class Operations(Base):
    def test_admin_address_serves_metrics_and_readiness_only(self):
        api = self.mock()
        admin = free_port()
        srv = self.server(api.url(), "--admin-listen", "127.0.0.1:%d" % admin)
        cases = [
            ("metrics on the admin address", admin, "GET", "/metrics", 200),
            ("readiness on the admin address", admin, "GET", "/readyz", 200),
            ("no enhancements on the admin address", admin, "POST", "/v1/enhance", 404),
            ("no metrics on the public address", srv.port, "GET", "/metrics", 404),
            ("no readiness on the public address", srv.port, "GET", "/readyz", 404),
            ("health on the public address", srv.port, "GET", "/healthz", 200),
            ("enhancements on the public address", srv.port, "POST", "/v1/enhance", 200),
        ]
        for name, port, method, path, status in cases:
            with self.subTest(name):
                body = program_body(DRAFT) if method == "POST" else None
                self.assertEqual(post(port, body, path, method)[0], status)


class CommandLine(unittest.TestCase):
    def run_server(self, *args, env=None):
        full = dict(os.environ, ANTHROPIC_API_KEY="", CREDENTIALS_DIRECTORY="")
        full.update(env or {})
        return subprocess.run([SERVER] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=full, timeout=30)

    def test_help_version_and_unknown_options(self):
        r = self.run_server("--help")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("--listen HOST:PORT", r.stdout)
        r = self.run_server("--version")
        self.assertEqual((r.returncode, r.stdout), (0, "veltrik-server 0.1.0\n"))
        for args in (["--key", "sk-ant-x"], ["--frobnicate"], ["--burst", "many"], ["--listen"],
                     ["--upstream", "http://api.example.com/v1/messages"]):
            with self.subTest(args):
                r = self.run_server(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("usage: veltrik-server", r.stderr)
                self.assertNotIn("sk-ant-x", r.stderr)

    def test_start_refused_for_what_would_never_work(self):
        work = Workdir()
        self.addCleanup(work.cleanup)
        tokens = os.path.join(work.path, "tokens")
        with open(tokens, "w") as f:
            f.write("# team\n%s\nsha256:not-a-digest\n" % TOKEN)
        cases = [
            ("tokens file with a bad line", ["--tokens-file", tokens], 1, "line 3: sha256: wants 64 hex digits"),
            ("query hides the host", ["--upstream", "http://localhost?.example.org/v1/messages"], 2,
             "the host must be followed by a path"),
            ("fragment hides the host", ["--upstream", "http://127.0.0.1#.example.com/v1/messages"], 2,
             "the host must be followed by a path"),
            ("trusted proxy not a range", ["--trust-proxy", "10.0.0.0/40"], 2, "bad prefix length"),
        ]
        for name, args, code, message in cases:
            with self.subTest(name):
                r = self.run_server("--listen", "127.0.0.1:%d" % free_port(), *args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(message, r.stderr)

    def test_enhance_tool_reaches_the_service_with_its_team_token(self):
        work = Workdir()
        self.addCleanup(work.cleanup)
        api = MockApi(work.path)
        self.addCleanup(api.stop)
        tokens = os.path.join(work.path, "tokens")
        with open(tokens, "w") as f:
            f.write(TOKEN + "\n")
        srv = Server(work.path, api.url(), "--tokens-file", tokens)
        self.addCleanup(srv.stop)
        conf = os.path.join(work.path, "config", "app.veltrik.desktop.client")
        os.makedirs(conf)
        with open(os.path.join(conf, "service.conf"), "w") as f:
            f.write("url = https://unused.example/v1/enhance\ntoken = %s\n" % TOKEN)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELTRIK_") and k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(HOME=work.path, XDG_CONFIG_HOME=os.path.join(work.path, "config"))
        r = subprocess.run([os.environ["VL_ENHANCE"], "--service-url", "http://127.0.0.1:%d/v1/enhance" % srv.port],
                           input=DRAFT.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, b"<ENHANCED>"), r.stderr)
        self.assertEqual(api.requests()[-1]["raw_body"], program_body(DRAFT))
        self.assertEqual(srv.log()[-1]["client"], "token:" + hashlib.sha256(TOKEN.encode()).hexdigest()[:12])

    def test_key_sources(self):
        work = Workdir()
        self.addCleanup(work.cleanup)
        api = MockApi(work.path)
        self.addCleanup(api.stop)
        creds = os.path.join(work.path, "creds")
        os.mkdir(creds)
        with open(os.path.join(creds, "anthropic-key"), "w") as f:
            f.write("sk-ant-from-credentials\n")
        body = program_body(DRAFT)
        for name, env, want in (("credentials", {"CREDENTIALS_DIRECTORY": creds}, "sk-ant-from-credentials"),
                                ("environment", {"ANTHROPIC_API_KEY": "sk-ant-from-env"}, "sk-ant-from-env")):
            with self.subTest(name):
                port = free_port()
                full = dict(os.environ, ANTHROPIC_API_KEY="", CREDENTIALS_DIRECTORY="")
                full.update(env)
                p = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--upstream", api.url()],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=full)
                try:
                    wait_until(lambda: accepts(port), 20, "server up")
                    self.assertEqual(post(port, body)[0], 200)
                    sent = {n.lower(): v for n, v in api.requests()[-1]["headers"]}
                    self.assertEqual(sent["x-api-key"], want)
                finally:
                    p.terminate()
                    p.wait(10)
        # No key at all: up, not ready, and enhancements say why.
        port = free_port()
        p = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--upstream", api.url()],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=dict(os.environ, ANTHROPIC_API_KEY="", CREDENTIALS_DIRECTORY=""))
        try:
            wait_until(lambda: accepts(port), 20, "server up")
            self.assertEqual(post(port, None, "/healthz", "GET")[0], 200)
            self.assertEqual(post(port, None, "/readyz", "GET")[0], 503)
            status, _, reply = post(port, body)
            self.assertEqual((status, program_reads(status, reply)),
                             (503, (False, "The enhancement service has no Anthropic API key configured: tell its "
                                           "administrator.")))
        finally:
            p.terminate()
            p.wait(10)


if __name__ == "__main__":
    unittest.main()
