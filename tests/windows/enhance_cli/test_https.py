#!/usr/bin/env python3
"""veltrik-enhance.exe under Wine over HTTPS to the loopback mock at https://localhost (Wine
matches DNS names only): trusted through a test CA in the user's Root store, a clear
certificate error without it, and the user's proxy taken for a remote host but never for
loopback. The remote host is a name the tunnelling proxy leads back to the mock."""
import socket
import subprocess
import tempfile
import threading
import unittest

from wine_cli import MockApi, WineCase, make_ca, make_server_cert

REMOTE = "remote.veltrik.test"


class TunnelProxy:
    """An HTTP proxy that records each request line and tunnels every CONNECT to `port`."""

    def __init__(self, port):
        self.port = port
        self.seen = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(conn,), daemon=True).start()

    def tunnel(self, conn):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode()
        self.seen.append(line)
        if not line.startswith("CONNECT "):
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            conn.close()
            return
        upstream = socket.create_connection(("127.0.0.1", self.port))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        threading.Thread(target=self.pipe, args=(upstream, conn), daemon=True).start()
        self.pipe(conn, upstream)

    @staticmethod
    def pipe(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()


def der_hex(pem):
    return subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], check=True,
                          capture_output=True).stdout.hex()


class Https(WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = tempfile.TemporaryDirectory(prefix="vl-wine-https-")
        ca = make_ca(cls.dir.name, "Veltrik Wine test CA")
        cls.cert = make_server_cert(cls.dir.name, ca, san="DNS:localhost,DNS:" + REMOTE)
        cls.ca = der_hex(ca[0])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        super().setUp()
        self.tls = MockApi(tls_cert=self.cert[0], tls_key=self.cert[1])
        self.addCleanup(self.tls.stop)

    def trust(self):
        self.net_tool("trust-ca", self.ca)
        self.addCleanup(self.net_tool, "distrust-ca", self.ca)

    def hosted(self, host):
        return "https://%s:%d/v1/enhance" % (host, self.tls.port)

    def test_a_run_succeeds_with_the_test_ca_in_the_root_store(self):
        self.trust()
        run = self.enhance("draft", hosted=self.hosted("localhost"))
        self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
        [request] = self.tls.requests()
        self.assertEqual(request["path"], "/v1/enhance")

    def test_without_the_ca_the_run_fails_with_a_certificate_error(self):
        self.net_tool("distrust-ca", self.ca)  # in case an interrupted run left it trusted
        run = self.enhance("draft", hosted=self.hosted("localhost"))
        self.assertEqual((run.rc, run.stdout), (1, b""))
        self.assertTrue(run.report.startswith("call proxy\n\nCaused by:\n    the server's TLS certificate is not "
                                              "trusted by this system"), run.report)
        self.assertEqual(self.tls.requests(), [])

    def test_the_users_proxy_carries_a_remote_host_and_never_loopback(self):
        self.trust()
        proxy = TunnelProxy(self.tls.port)
        self.addCleanup(proxy.close)
        self.net_tool("proxy", proxy.address)
        self.addCleanup(self.net_tool, "proxy-off")
        self.assertEqual(self.net_tool("show-proxy").strip(), proxy.address)

        run = self.enhance("draft", hosted=self.hosted("localhost"))
        self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
        self.assertEqual(proxy.seen, [])

        run = self.enhance("draft", hosted=self.hosted(REMOTE))
        self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
        self.assertEqual(proxy.seen, ["CONNECT %s:%d HTTP/1.1" % (REMOTE, self.tls.port)])
        self.assertEqual(len(self.tls.requests()), 2)


if __name__ == "__main__":
    unittest.main()
