#!/usr/bin/env python3
"""The client's two time limits, each shown once (they take 10 and 30 seconds):
    test_time_limits.py ConnectLimit
    test_time_limits.py TotalLimit"""
import select
import socket
import unittest

from engine_support import EnhanceCase


class ConnectLimit(EnhanceCase):
    def test_a_handshake_that_never_completes_ends_after_ten_seconds(self):
        # A listener that never accepts, with its accept queue already full: further SYNs
        # are dropped, so the client's connection attempt never completes.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        full = False
        for _ in range(16):
            s = socket.socket()
            self.addCleanup(s.close)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            _, writable, _ = select.select([], [s], [], 0.5)
            if not writable:
                full = True
                break
        self.assertTrue(full, "could not fill the accept queue")

        self.write_key_file("sk-ant-connect-limit")
        run = self.enhance("draft", self.env(anthropic="http://127.0.0.1:%d/v1/messages" % port))
        self.assertFails(run, "call anthropic", lambda c: self.assertRegex(c, "(?i)time"))
        self.assertGreaterEqual(run.elapsed, 9.0)
        self.assertLessEqual(run.elapsed, 20.0)


class TotalLimit(EnhanceCase):
    def test_a_server_that_never_answers_ends_after_thirty_seconds(self):
        api = self.mock()
        api.queue({"hang": True})
        self.write_key_file("sk-ant-total-limit")
        run = self.enhance("draft", self.env(anthropic=api.url("/v1/messages")))
        self.assertFails(run, "call anthropic", lambda c: self.assertRegex(c, "(?i)time"))
        self.assertEqual(len(api.requests()), 1, "the request was received, the reply never came")
        self.assertGreaterEqual(run.elapsed, 28.0)
        self.assertLessEqual(run.elapsed, 45.0)


if __name__ == "__main__":
    unittest.main()
