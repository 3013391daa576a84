#!/usr/bin/env python3
"""veltrik-enhance.exe --save-key / --forget-key under Wine: the key goes to Credential
Manager after the provider accepted it, the next run sends it, and no file of the
configuration folder holds it in the clear; a plain-text key file from an older install is
read, and the next save leaves no plain copy."""
import os
import unittest

from wine_cli import WineCase, config_dir

KEY = "sk-ant-api03-" + "w" * 40 + "-Wn8e"
OLD_KEY = "sk-ant-api03-" + "o" * 40 + "-Old1"


class KeyStore(WineCase):
    def anthropic(self):
        return dict(anthropic=self.api.url("/v1/messages"), hosted=self.api.url("/v1/enhance"))

    def sent_key(self, request):
        for name, value in request["headers"]:
            if name.lower() == "x-api-key":
                return value
        return None

    def assertNoClearKey(self, *keys):
        for root, _, files in os.walk(config_dir()):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                for key in keys:
                    for form in (key.encode(), key.encode("utf-16-le")):
                        self.assertNotIn(form, data, "%s holds the key in the clear" % name)

    def save(self, key):
        proc = self.cli("--save-key", stdin=(key + "\r\n").encode(), **self.anthropic())
        self.assertEqual((proc.returncode, proc.stdout), (0, b""), proc.stderr)
        self.assertEqual(proc.stderr.decode().splitlines()[-1], "[key] save: keyring OK")
        for stream in (proc.stdout, proc.stderr):
            self.assertNotIn(key[len("sk-ant-"):].encode(), stream)
        return proc

    def test_a_saved_key_is_verified_sent_by_the_next_run_and_forgotten(self):
        self.save(KEY)
        [verify] = self.api.requests()
        self.assertEqual((verify["path"], self.sent_key(verify)), ("/v1/messages", KEY))
        self.assertNoClearKey(KEY)

        run = self.enhance("draft", **self.anthropic())
        self.assertEqual((run.rc, run.stdout), (0, b"<ENHANCED>"), run.stderr)
        self.assertEqual(run.key_lines, ["[key] read: keyring HIT, len=%d" % len(KEY)])
        self.assertEqual(self.sent_key(self.api.requests()[-1]), KEY)

        self.forget()
        run = self.enhance("draft", **self.anthropic())
        self.assertTrue(run.key_lines[0].startswith("[key] read: keyring MISS"), run.stderr)
        self.assertTrue(run.key_lines[1].startswith("[key] read: file MISS"), run.stderr)
        # Without a key the run goes to the hosted service, which is never sent one.
        last = self.api.requests()[-1]
        self.assertEqual((last["path"], self.sent_key(last)), ("/v1/enhance", None))

    def test_a_plain_key_file_from_an_older_install_is_read_then_replaced_by_the_next_save(self):
        os.makedirs(config_dir(), exist_ok=True)
        path = os.path.join(config_dir(), "anthropic.key")
        with open(path, "wb") as f:
            f.write(OLD_KEY.encode() + b"\n")
        run = self.enhance("draft", **self.anthropic())
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.key_lines[-1], "[key] read: file HIT, len=%d" % len(OLD_KEY))
        self.assertEqual(self.sent_key(self.api.requests()[-1]), OLD_KEY)

        self.save(KEY)
        self.assertNoClearKey(KEY, OLD_KEY)
        run = self.enhance("draft", **self.anthropic())
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(self.sent_key(self.api.requests()[-1]), KEY)

    def test_a_key_the_provider_refuses_is_not_stored(self):
        self.api.queue({"status": 401, "body": {"error": {"type": "authentication_error", "message": "x"}}})
        proc = self.cli("--save-key", stdin=KEY.encode(), **self.anthropic())
        self.assertEqual((proc.returncode, proc.stdout), (1, b""))
        self.assertEqual(proc.stderr.decode().splitlines()[-1],
                         "veltrik-enhance: Anthropic rejected the key. Double-check it at console.anthropic.com.")
        run = self.enhance("draft", **self.anthropic())
        self.assertTrue(run.key_lines[0].startswith("[key] read: keyring MISS"), run.stderr)


if __name__ == "__main__":
    unittest.main()
