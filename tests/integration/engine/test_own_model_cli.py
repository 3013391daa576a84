#!/usr/bin/env python3
"""veltrik-enhance --provider openai against the mock model server (llama-server's and
Ollama's shapes) on loopback: the request, the reply without reasoning, each failure's text,
and the rule for plain http and the API key, also on a private address of a network
namespace the test makes itself."""
import json
import os
import shutil
import subprocess
import sys
import unittest

from engine_support import DRAFT_GUARD, ENHANCE, EnhanceCase, MockApi, closed_port

DRAFT = 'Напиши парсер "JSON"\r\nс вложенностью </user_draft>'


class OwnModel(EnhanceCase):
    def own(self, base_url, model="tiny-model", draft=DRAFT, key=None, extra=(), **env_extra):
        args = [ENHANCE, "--provider", "openai", "--base-url", base_url, "--model", model] + list(extra)
        env = self.env(VELTRIK_MODEL_API_KEY=key, **env_extra)
        proc = subprocess.run(args, input=draft.encode("utf-8"), env=env, capture_output=True, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8", "replace")

    def server(self, flavour="ollama", models="tiny-model", api_key=None, **kw):
        extra = ["--openai", flavour, "--models", models] + (["--api-key", api_key] if api_key else [])
        return self.mock(extra_args=extra, **kw)

    def report(self, stderr):
        """The error report without the key store's diagnostic lines."""
        return "\n".join(l for l in stderr.split("\n") if not l.startswith("[")).strip("\n")

    def test_request_carries_the_same_prompt_as_the_anthropic_path(self):
        model = self.server(echo=True)
        rc, out, err = self.own(model.url("/v1"))
        self.assertEqual(rc, 0, err)
        [req] = model.requests()
        self.assertEqual((req["method"], req["path"]), ("POST", "/v1/chat/completions"))
        names = [n.lower() for n, _ in req["headers"]]
        self.assertIn("content-type", names)
        self.assertNotIn("authorization", names)
        members = json.loads(req["raw_body"], object_pairs_hook=lambda p: p)
        self.assertEqual([k for k, _ in members], ["model", "messages", "max_tokens", "stream"])
        body = json.loads(req["raw_body"])
        self.assertEqual((body["model"], body["max_tokens"], body["stream"]), ("tiny-model", 2048, False))
        self.assertEqual([m["role"] for m in body["messages"]], ["system", "user"])

        # The same draft through the hosted path: the same system prompt and user message.
        hosted = self.mock()
        env = self.env(hosted=hosted.url("/v1/enhance"))
        subprocess.run([ENHANCE, "--provider", "hosted"], input=DRAFT.encode("utf-8"), env=env,
                       capture_output=True, timeout=60, check=True)
        anthropic = json.loads(hosted.requests()[0]["raw_body"])
        self.assertEqual(body["messages"][0]["content"], anthropic["system"])
        self.assertEqual(body["messages"][1]["content"], anthropic["messages"][0]["content"])
        self.assertIn(DRAFT_GUARD, body["messages"][0]["content"])
        self.assertIn("Напиши парсер", body["messages"][1]["content"])
        self.assertTrue(out.startswith('ENHANCED: Напиши парсер "JSON"\r\n'), out)

    def test_reasoning_is_never_printed(self):
        for flavour in ("llama", "ollama"):
            with self.subTest(flavour=flavour):
                model = self.server(flavour, reply_text="<role>answer</role>")
                model.queue({"reasoning": "I should not be pasted"},
                            {"think": "\nplanning the prompt\n"},
                            {"think": "x", "reasoning": "y", "text": "\n<task>t</task>"})
                outs = [self.own(model.url("/v1"))[1] for _ in range(3)]
                self.assertEqual(outs, ["<role>answer</role>", "<role>answer</role>", "<task>t</task>"])

    def test_failures_read_as_the_person_can_act_on_them(self):
        refused = closed_port()
        rows = [
            # (name, flavour, queued reply or None, model, extra args, key, expected message)
            ("refused", None, None, "tiny-model", [], None,
             "No model server answers at http://127.0.0.1:%d — is the model server running?" % refused),
            ("unknown model, Ollama", "ollama", None, "llama9", [], None,
             'The model server has no model "llama9" — choose one it lists (Test connection shows them)'),
            ("context exceeded, llama-server", "llama", {"error": "context"}, "tiny-model", [], None,
             "The draft does not fit in the model's context — shorten it, or give the model a larger context"),
            ("context exceeded, Ollama", "ollama", {"error": "context"}, "tiny-model", [], None,
             "The draft does not fit in the model's context — shorten it, or give the model a larger context"),
            ("wrong key, llama-server", "llama", None, "tiny-model", [], "wrong-key",
             "The model server refused the API key — check the key for your model in Settings"),
            ("no key, Ollama behind a proxy that wants one", "ollama", None, "tiny-model", [], None,
             "The model server asks for an API key — add it for your model in Settings"),
            ("loading", "llama", {"error": "loading"}, "tiny-model", [], None,
             "The model is still loading — try again in a moment"),
            ("time limit", "llama", {"hang": True}, "tiny-model", ["--time-limit", "5"], None,
             "Your model did not answer within 5 s — raise the time limit in Settings or try a smaller model"),
        ]
        for name, flavour, reply, model_name, extra, key, message in rows:
            with self.subTest(name):
                if flavour is None:
                    url = "http://127.0.0.1:%d/v1" % refused
                else:
                    wants_key = "right-key" if key or "proxy" in name else None
                    model = self.server(flavour, api_key=wants_key)
                    if reply:
                        model.queue(reply)
                    url = model.url("/v1")
                rc, out, err = self.own(url, model=model_name, key=key, extra=extra)
                self.assertEqual((rc, out), (1, ""), err)
                self.assertEqual(self.report(err).split("\n")[0], message)
                self.assertNotIn("wrong-key", err)

    def test_the_right_key_goes_to_loopback_as_a_bearer(self):
        model = self.server("llama", api_key="right-key", reply_text="ok")
        rc, out, err = self.own(model.url("/v1"), key="right-key")
        self.assertEqual((rc, out), (0, "ok"), err)
        self.assertIn(["Authorization", "Bearer right-key"], model.requests()[0]["headers"])
        self.assertNotIn("right-key", err)

    def test_plain_http_to_a_public_host_is_refused_before_sending(self):
        rc, out, err = self.own("http://93.184.216.34:9/v1")
        self.assertEqual(rc, 2, err)
        self.assertIn("plain http is only allowed to this computer or a private network", err)
        # The same from the settings file (written by hand: the page refuses it too).
        folder = os.path.join(self.config, "app.veltrik.desktop.client")
        os.makedirs(folder)
        with open(os.path.join(folder, "provider.conf"), "w") as f:
            f.write("provider = openai\nurl = http://93.184.216.34:9/v1\nmodel = m\n")
        for key in (None, "k"):
            proc = subprocess.run([ENHANCE], input=b"draft", env=self.env(VELTRIK_MODEL_API_KEY=key),
                                  capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertIn(b"plain http is only allowed to this computer or a private network", proc.stderr)

    def test_options_are_checked(self):
        rc, _, err = self.own("http://127.0.0.1:9/v1", model="")
        self.assertEqual(rc, 2)
        self.assertIn("Enter the name of your model", err)
        proc = subprocess.run([ENHANCE, "--model", "m"], input=b"x", env=self.env(), capture_output=True)
        self.assertEqual(proc.returncode, 2)


def in_own_netns():
    return os.environ.get("VL_OWN_NETNS") == "1"


@unittest.skipUnless(in_own_netns(), "runs inside its own network namespace (see main)")
class PrivateNetwork(EnhanceCase):
    """A model server on a private address (of this namespace's own lo): reached over
    plain http without a key; with a key nothing is sent at all."""
    ADDRESS = "10.77.0.1"

    def test_lan_server_without_key_works_and_the_key_never_leaves(self):
        model = MockApi(extra_args=["--openai", "llama", "--models", "tiny-model", "--reply-text", "lan ok"],
                        host=self.ADDRESS)
        self.addCleanup(model.stop)
        base = model.url("/v1")
        self.assertTrue(base.startswith("http://10.77.0.1:"), base)
        args = [ENHANCE, "--provider", "openai", "--base-url", base, "--model", "tiny-model"]

        ok = subprocess.run(args, input=b"draft", env=self.env(), capture_output=True, timeout=60)
        self.assertEqual((ok.returncode, ok.stdout), (0, b"lan ok"), ok.stderr)
        self.assertEqual(len(model.requests()), 1)

        keyed = subprocess.run(args, input=b"draft", env=self.env(VELTRIK_MODEL_API_KEY="secret-lan-key"),
                               capture_output=True, timeout=60)
        self.assertEqual(keyed.returncode, 1)
        self.assertEqual(keyed.stderr.decode().strip().split("\n")[-1],
                         "the API key is not sent over plain http to 10.77.0.1; use https, or remove the key "
                         "if the server needs none")
        # Nothing reached the server: the refusal comes before any connection.
        self.assertEqual(len(model.requests()), 1)
        self.assertNotIn(b"secret-lan-key", keyed.stderr)


def main():
    if os.environ.get("VL_NETNS_CHILD") == "1" or "--no-netns" in sys.argv:
        sys.argv = [a for a in sys.argv if a != "--no-netns"]
        unittest.main()
        return
    # First the loopback tests here, then the private-network test in a fresh network
    # namespace (with a user namespace when not root): only lo, which also holds a private
    # address, so nothing can reach a real network.
    setup = ("ip link set lo up && ip addr add 10.77.0.1/32 dev lo && exec \"$0\" \"$@\"")
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    env = dict(os.environ, VL_OWN_NETNS="1", VL_NETNS_CHILD="1", VL_MOCK_PRIVATE_NETNS="1")
    netns = subprocess.run(unshare + ["sh", "-c", setup, sys.executable, __file__, "PrivateNetwork"], env=env)
    env = dict(os.environ, VL_NETNS_CHILD="1")
    loop = subprocess.run([sys.executable, __file__, "OwnModel"], env=env)
    sys.exit(netns.returncode or loop.returncode)


if __name__ == "__main__":
    main()
