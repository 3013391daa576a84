#!/usr/bin/env python3
"""veltrik-enhance with a real Secret Service: run inside tests/harness/desktop-session.sh
(private session bus, unlocked gnome-keyring, private HOME)."""
import os
import subprocess
import unittest

from engine_support import APP_ID, ENHANCE, EnhanceCase

ATTRS = ["service", APP_ID, "username", "anthropic_api_key"]
MISS = "[key] read: keyring MISS (No matching entry found in secure storage)"


def keyring_store(value):
    subprocess.run(["secret-tool", "store", "--label=Veltrik test"] + ATTRS, input=value.encode("utf-8"),
                   check=True, timeout=30)


def keyring_clear():
    subprocess.run(["secret-tool", "clear"] + ATTRS, timeout=30)


def setUpModule():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise RuntimeError("run me inside tests/harness/desktop-session.sh")
    keyring_store("probe")
    probe = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True, timeout=30).stdout
    keyring_clear()
    if probe != b"probe":
        raise RuntimeError("the session's Secret Service does not answer")


def some(path):
    return 'Some("%s")' % path.replace("\\", "\\\\").replace('"', '\\"')


class KeyringCase(EnhanceCase):
    """A cleared Secret Service and a mock API for each test."""
    keyring = True

    def setUp(self):
        super().setUp()
        keyring_clear()
        self.addCleanup(keyring_clear)
        self.api = self.mock()
        self.urls = dict(anthropic=self.api.url("/v1/messages"), hosted=self.api.url("/v1/enhance"))


class KeyringReads(KeyringCase):

    def test_keyring_value_is_used_exactly_and_the_file_is_not_read(self):
        self.write_key_file("sk-ant-the-file-loses")
        for value in ("sk-ant-keyring-0001", "  sk-ant-spaced  ", "sk-ant-ключ"):
            with self.subTest(value=value):
                keyring_store(value)
                run = self.enhance("draft", self.env(**self.urls))
                self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
                self.assertEqual(run.key_lines, ["[key] read: keyring HIT, len=%d" % len(value.encode())])
                req = self.api.requests()[-1]
                self.assertEqual(req["path"], "/v1/messages")
                self.assertIn(("\r\nx-api-key: " + value + "\r\n").encode("utf-8"), req["raw_head"])

    def test_a_blank_keyring_value_is_sent_as_an_empty_header(self):
        # libcurl drops a header whose value is blank unless it is written "name;".
        for value in ("", "   "):
            with self.subTest(value=value):
                keyring_store(value)
                run = self.enhance("draft", self.env(**self.urls))
                self.assertEqual(run.key_lines, ["[key] read: keyring HIT, len=%d" % len(value)])
                req = self.api.requests()[-1]
                self.assertEqual(req["path"], "/v1/messages")
                self.assertEqual([h for h in req["headers"] if h[0].lower() == "x-api-key"], [["x-api-key", ""]])

    def test_keyring_miss_falls_back_to_the_file(self):
        path = self.key_path()
        cases = [
            # (file content or None, file line, key sent or None for the hosted service)
            ("\n  sk-ant-from-the-file \n", "[key] read: file HIT, len=20", "sk-ant-from-the-file"),
            (" \r\n\t ", "[key] read: file MISS at " + some(path), None),
            (None, "[key] read: file MISS at " + some(path), None),
        ]
        for content, file_line, sent in cases:
            with self.subTest(content=content):
                if os.path.exists(path):
                    os.unlink(path)
                if content is not None:
                    self.write_key_file(content)
                run = self.enhance("draft", self.env(**self.urls))
                self.assertEqual(run.rc, 0, run.stderr)
                self.assertEqual(run.key_lines, [MISS, file_line])
                req = self.api.requests()[-1]
                if sent:
                    self.assertEqual(req["path"], "/v1/messages")
                    self.assertIn(("\r\nx-api-key: " + sent + "\r\n").encode(), req["raw_head"])
                else:
                    self.assertEqual(req["path"], "/v1/enhance")
                    self.assertNotIn(b"x-api-key", req["raw_head"].lower())
                    self.assertNotIn(b"anthropic-version", req["raw_head"].lower())

    def test_a_key_saved_between_two_calls_switches_the_backend(self):
        env = self.env(**self.urls)
        first = self.enhance("draft", env)
        keyring_store("sk-ant-arrived-later")
        second = self.enhance("draft", env)
        self.assertEqual((first.rc, second.rc), (0, 0), first.stderr + second.stderr)
        self.assertEqual([r["path"] for r in self.api.requests()], ["/v1/enhance", "/v1/messages"])

    def test_a_key_that_is_not_a_header_value_is_never_sent(self):
        self.write_key_file("sk-ant-file-is-not-consulted")
        for sep in ("\n", "\r\n", "\r", "\t", "\x1b", "\x7f"):
            for value in ("sk-ant-Qz7Lw9" + sep + "Xp3Rt8", "sk-ant-Qz7Lw9Xp3Rt8" + sep):
                with self.subTest(value=value):
                    keyring_store(value)
                    run = self.enhance("draft", self.env(**self.urls))
                    self.assertEqual(run.key_lines, ["[key] read: keyring HIT, len=%d" % len(value.encode())])
                    self.assertFails(run, "call anthropic",
                                     lambda c: self.assertRegex(c, "not a valid (HTTP )?header value"))
                    self.assertEqual(self.api.requests(), [], "nothing reached the server")
                    out = run.stdout.decode("utf-8", "replace") + run.stderr
                    for fragment in ("sk-ant", "Qz7Lw9", "Xp3Rt8", "Lw9", "Rt8"):
                        self.assertNotIn(fragment, out)


class KeyringSaveAndForget(KeyringCase):

    def cli(self, *args, stdin=b""):
        return subprocess.run([ENHANCE] + list(args), input=stdin, env=self.env(**self.urls), capture_output=True,
                              timeout=90)

    def test_save_key_puts_it_in_the_keyring_and_forget_key_takes_it_out_of_both_stores(self):
        key = "sk-ant-api03-" + "r" * 30 + "-Kx7m"
        self.write_key_file("sk-ant-an-older-file-key")
        saved = self.cli("--save-key", stdin=(key + "\n").encode())
        self.assertEqual((saved.returncode, saved.stdout), (0, b""), saved.stderr)
        self.assertEqual(saved.stderr.decode(), "[key] save: keyring OK\n")
        self.assertNotIn(b"Kx7m", saved.stderr)
        lookup = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True, timeout=30)
        self.assertEqual(lookup.stdout, key.encode())
        self.assertFalse(os.path.exists(self.key_path()), "the keyring holds it: no copy on disk")
        run = self.enhance("draft", self.env(**self.urls))
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertIn(("\r\nx-api-key: %s\r\n" % key).encode(), self.api.requests()[-1]["raw_head"])

        self.write_key_file(key)
        forgot = self.cli("--forget-key")
        self.assertEqual((forgot.returncode, forgot.stdout, forgot.stderr), (0, b"", b""))
        lookup = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True, timeout=30)
        self.assertEqual(lookup.stdout, b"")
        self.assertFalse(os.path.exists(self.key_path()))


if __name__ == "__main__":
    unittest.main()
