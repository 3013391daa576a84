"""The real model server the local-model tests use: Debian's llama-server in its testing root
with the tiny random model, reached through the recording proxy."""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "harness", "llama"))
from llama_fixture import LlamaServer  # noqa: E402

SENTENCE = re.compile(r"^[a-z]{5,8}( [a-z]{1,8}){2,6}\.$")


def call(url, body=None, headers=None):
    """(status, JSON body) of one request; an error status is an answer too."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, headers=dict({"Content-Type": "application/json"}, **(headers or {})))
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def chat(content, model="tiny", system="Ты помогаешь писать промпты."):
    return {"model": model, "max_tokens": 2048,
            "messages": [{"role": "system", "content": system}, {"role": "user", "content": content}]}


class Base(unittest.TestCase):
    def serve(self, **kw):
        work = tempfile.mkdtemp(prefix="vl-llama-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        llm = LlamaServer(work, **kw)
        self.addCleanup(llm.close)
        llm.start()
        return llm


class Answers(Base):
    def test_models_list_and_a_chat_completion(self):
        llm = self.serve(ctx=4096)
        status, models = call(llm.base_url + "/models")
        self.assertEqual(status, 200)
        self.assertEqual([m["id"] for m in models["data"]], ["tiny"])
        self.assertEqual(models["data"][0]["meta"]["n_ctx"], 4096)

        status, reply = call(llm.base_url + "/chat/completions", chat("Набросок: план поездки в Казань"))
        self.assertEqual(status, 200, reply)
        message = reply["choices"][0]["message"]
        self.assertEqual(message["role"], "assistant")
        self.assertRegex(message["content"], SENTENCE)
        self.assertEqual(reply["choices"][0]["finish_reason"], "stop")
        # The prompt reached the model: its tokens were counted, and the proxy kept the body.
        self.assertGreater(reply["usage"]["prompt_tokens"], 10)
        [ex] = llm.exchanges("/v1/chat/completions")
        self.assertEqual(ex.json["messages"][1]["content"], "Набросок: план поездки в Казань")
        self.assertEqual(ex.reply_json, reply)

    def test_the_programs_long_system_prompt_fits_and_is_answered(self):
        llm = self.serve()
        prompts = os.path.join(HERE, "..", "..", "..", "engine", "prompts")
        with open(os.path.join(prompts, "base_system.txt"), encoding="utf-8") as f:
            system = f.read()
        status, reply = call(llm.base_url + "/chat/completions", chat("write a haiku about tea", system=system))
        self.assertEqual(status, 200, reply)
        self.assertRegex(reply["choices"][0]["message"]["content"], SENTENCE)
        self.assertLess(reply["usage"]["prompt_tokens"], 8192)


class Errors(Base):
    """llama-server's own error bodies, as a client of it meets them."""

    def test_error_shapes(self):
        llm = self.serve(ctx=2048, api_key="local-key-1")
        key = {"Authorization": "Bearer local-key-1"}
        cases = [
            ("no key", chat("hi"), {}, 401, "authentication_error", "Invalid API Key"),
            ("wrong key", chat("hi"), {"Authorization": "Bearer nope"}, 401, "authentication_error", "Invalid API Key"),
            ("context exceeded", chat("word " * 3000), key, 400, "exceed_context_size_error",
             "exceeds the available context size"),
        ]
        for name, body, headers, want_status, want_type, want_text in cases:
            with self.subTest(name):
                status, reply = call(llm.base_url + "/chat/completions", body, headers)
                self.assertEqual(status, want_status, reply)
                self.assertEqual(reply["error"]["type"], want_type)
                self.assertEqual(reply["error"]["code"], want_status)
                self.assertIn(want_text, reply["error"]["message"])
        # With the key, the same server answers; it serves its one model under any name.
        status, reply = call(llm.base_url + "/chat/completions", chat("hi", model="no-such-model"), key)
        self.assertEqual(status, 200, reply)
        self.assertRegex(reply["choices"][0]["message"]["content"], SENTENCE)


if __name__ == "__main__":
    unittest.main()
