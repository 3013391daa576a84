#!/usr/bin/env python3
"""veltrik-enhance --save-key / --forget-key with no Secret Service (the key file takes the
key) against the mock Messages API: the key comes on standard input only, is verified as the
settings page verifies it, and never shows on standard output or standard error."""
import json
import os
import stat
import subprocess
import unittest

from engine_support import ENHANCE, MODEL, EnhanceCase

KEY = "sk-ant-api03-" + "k" * 40 + "-Zq9w"
VERIFY_BODY = {"max_tokens": 1, "messages": [{"content": "ok", "role": "user"}], "model": MODEL}


class KeyCli(EnhanceCase):
    def setUp(self):
        super().setUp()
        self.api = self.mock()
        self.urls = dict(anthropic=self.api.url("/v1/messages"), hosted=self.api.url("/v1/enhance"))

    def cli(self, *args, stdin=b""):
        proc = subprocess.run([ENHANCE] + list(args), input=stdin, env=self.env(**self.urls), capture_output=True,
                              timeout=90)
        # Whatever the outcome, the key shows nowhere in the output.
        for stream in (proc.stdout, proc.stderr):
            self.assertNotIn(KEY[len("sk-ant-"):].encode(), stream)
            self.assertNotIn(KEY[-4:].encode(), stream)
        return proc

    def file_bytes(self):
        with open(self.key_path(), "rb") as f:
            return f.read()

    def test_a_saved_key_is_verified_stored_trimmed_and_sent_by_the_next_run(self):
        proc = self.cli("--save-key", stdin=("\n  " + KEY + " \r\n").encode())
        self.assertEqual((proc.returncode, proc.stdout), (0, b""), proc.stderr)
        self.assertEqual(proc.stderr.decode().splitlines()[-1],
                         '[key] save: file written at Some("%s")' % self.key_path())
        [verify] = self.api.requests()
        self.assertEqual(verify["path"], "/v1/messages")
        self.assertIn(("\r\nx-api-key: %s\r\n" % KEY).encode(), verify["raw_head"])
        self.assertEqual(json.loads(verify["raw_body"]), VERIFY_BODY)
        self.assertEqual(self.file_bytes(), KEY.encode())
        self.assertEqual(stat.S_IMODE(os.stat(self.key_path()).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.key_path())).st_mode), 0o700)
        run = self.enhance("draft", self.env(**self.urls))
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertIn(("\r\nx-api-key: %s\r\n" % KEY).encode(), self.api.requests()[-1]["raw_head"])

    def test_a_refused_key_leaves_the_stored_one_in_place(self):
        self.write_key_file("sk-ant-the-earlier-key")
        cases = [
            # (what is on standard input, the mock's reply or None for no request, the message)
            ("sk-ant-" + "k" * 22, None,
             "Doesn't look like an Anthropic API key — expected `sk-ant-…`."),
            (KEY, {"status": 401, "body": {"error": {"type": "authentication_error", "message": "x"}}},
             "Anthropic rejected the key. Double-check it at console.anthropic.com."),
            (KEY, {"status": 429, "body": {"error": {"type": "rate_limit_error", "message": "x"}}},
             "Rate-limited by Anthropic. Wait a moment and try again."),
        ]
        for key, reply, message in cases:
            with self.subTest(message=message):
                before = len(self.api.requests())
                if reply:
                    self.api.queue(reply)
                proc = self.cli("--save-key", stdin=key.encode())
                self.assertEqual((proc.returncode, proc.stdout), (1, b""))
                self.assertEqual(proc.stderr.decode(), "veltrik-enhance: %s\n" % message)
                self.assertEqual(len(self.api.requests()), before + (1 if reply else 0))
                self.assertEqual(self.file_bytes(), b"sk-ant-the-earlier-key")

    def test_the_key_is_never_taken_from_an_argument_and_blank_input_clears_nothing(self):
        self.write_key_file("sk-ant-the-earlier-key")
        for args, stdin, code in ((["--save-key", KEY], b"", 2), (["--save-key=" + KEY], b"", 2),
                                  (["--save-key"], b" \n\t", 2), (["--save-key"], b"", 2)):
            with self.subTest(args=len(args), stdin=stdin):
                proc = self.cli(*args, stdin=stdin)
                self.assertEqual((proc.returncode, proc.stdout), (code, b""))
                self.assertEqual(self.api.requests(), [])
                self.assertEqual(self.file_bytes(), b"sk-ant-the-earlier-key")

    def test_forget_removes_the_key_and_forgetting_nothing_succeeds(self):
        self.write_key_file(KEY)
        for _ in range(2):
            proc = self.cli("--forget-key")
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
            self.assertFalse(os.path.exists(self.key_path()))
        self.assertEqual(self.api.requests(), [])
        run = self.enhance("draft", self.env(**self.urls))
        self.assertEqual(run.key_lines[-1], '[key] read: file MISS at Some("%s")' % self.key_path())


if __name__ == "__main__":
    unittest.main()
