"""veltrik-server --upstream-kind openai in front of a real model server: Debian's
llama-server with the tiny random model (tests/harness/llama), the requests it received seen
through the fixture's recording proxy."""
import itertools
import json
import os
import re
import subprocess
import sys
import unittest

from server_support import Server, Workdir, closed_port, post, program_body, program_reads

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "harness", "llama"))
from llama_fixture import LlamaServer  # noqa: E402

DRAFT = "Напиши план поездки в Казань на выходные, бюджет 30000 ₽"
MODEL_KEY = "local-model-key-1"
SENTENCE = re.compile(r"^[a-z]{5,8}( [a-z]{1,8}){2,6}\.$")


class LocalModel(unittest.TestCase):
    names = itertools.count()

    @classmethod
    def setUpClass(cls):
        cls.work = Workdir()
        cls.llm = LlamaServer(os.path.join(cls.work.path, "llm"), api_key=MODEL_KEY, ctx=8192)
        try:
            cls.llm.start()
        except BaseException:
            cls.llm.close()
            cls.work.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.llm.close()
        cls.work.cleanup()

    def service(self, *args, key=MODEL_KEY, upstream=None):
        s = Server(self.work.path, upstream or self.llm.base_url, "--upstream-kind", "openai", "--model", "tiny",
                   *args, key=key, name="server-%d" % next(self.names))
        self.addCleanup(s.stop)
        return s

    def test_the_programs_request_is_answered_by_the_model_in_the_messages_shape(self):
        srv = self.service()
        body = program_body(DRAFT, "code")
        before = len(self.llm.exchanges())
        status, headers, reply = post(srv.port, body)
        self.assertEqual(status, 200, reply)
        self.assertEqual(headers["content-type"], "application/json")
        ok, text = program_reads(status, reply)
        self.assertTrue(ok, text)
        self.assertRegex(text, SENTENCE)
        self.assertEqual(json.loads(reply)["model"], "tiny")

        [ex] = self.llm.exchanges()[before:]
        self.assertEqual((ex.method, ex.path), ("POST", "/v1/chat/completions"))
        sent = json.loads(body)
        self.assertEqual(ex.json, {"model": "tiny", "max_tokens": 2048, "stream": False, "messages": [
            {"role": "system", "content": sent["system"]},
            {"role": "user", "content": sent["messages"][0]["content"]}]})
        self.assertIn(DRAFT, ex.json["messages"][1]["content"])
        self.assertEqual(ex.headers["authorization"], "Bearer " + MODEL_KEY)
        self.assertNotIn("x-api-key", ex.headers)
        self.assertNotIn("anthropic-version", ex.headers)
        # What the model answered is what the program pastes.
        self.assertEqual(ex.status, 200)
        self.assertEqual(ex.reply_json["choices"][0]["message"]["content"], text)
        self.assertEqual(srv.log()[-1]["outcome"], "forwarded")

    def test_the_enhance_tool_gets_the_models_text_through_the_service(self):
        srv = self.service()
        conf = os.path.join(self.work.path, "config", "app.veltrik.desktop.client")
        os.makedirs(conf, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELTRIK_") and k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(HOME=self.work.path, XDG_CONFIG_HOME=os.path.join(self.work.path, "config"))
        before = len(self.llm.exchanges())
        r = subprocess.run([os.environ["VL_ENHANCE"], "--service-url", "http://127.0.0.1:%d/v1/enhance" % srv.port],
                           input=DRAFT.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        [ex] = self.llm.exchanges()[before:]
        self.assertEqual(r.stdout.decode(), ex.reply_json["choices"][0]["message"]["content"])
        self.assertIn(DRAFT, ex.json["messages"][1]["content"])

    def test_model_server_failures_reach_the_program_as_the_services_messages(self):
        cases = [
            ("context exceeded", {}, program_body("@ " * 3000), 400, "context_exceeded",
             "The draft does not fit in the enhancement service's model: shorten it."),
            ("wrong key", {"key": "not-the-key"}, program_body(DRAFT), 502, "upstream_refused",
             "The enhancement service's model server refused the service's API key: tell its administrator."),
            ("nothing listens", {"upstream": "http://127.0.0.1:%d/v1" % closed_port()}, program_body(DRAFT), 502,
             "upstream_unreachable", "The enhancement service cannot reach its model server right now: try again later."),
        ]
        for name, kw, body, want_status, reason, message in cases:
            with self.subTest(name):
                srv = self.service(**kw)
                status, _, reply = post(srv.port, body)
                self.assertEqual((status, program_reads(status, reply)), (want_status, (False, message)))
                self.assertEqual(srv.log()[-1]["reason"], reason)
        # The context case really was llama-server's own refusal.
        refused = [e for e in self.llm.exchanges() if e.status == 400]
        self.assertEqual(refused[-1].reply_json["error"]["type"], "exceed_context_size_error")

    def test_a_reasoning_block_is_never_returned(self):
        llm = LlamaServer(os.path.join(self.work.path, "thinking"), think=True)
        self.addCleanup(llm.close)
        llm.start()
        srv = self.service(upstream=llm.base_url)
        status, _, reply = post(srv.port, program_body(DRAFT))
        ok, text = program_reads(status, reply)
        self.assertTrue(ok, text)
        [ex] = llm.exchanges()
        thought, answer = ex.reply_json["choices"][0]["message"]["content"].split("</think>\n\n")
        self.assertTrue(thought.startswith("<think>"), thought)
        self.assertEqual(text, answer)
        self.assertRegex(text, SENTENCE)

    def test_a_foreign_body_never_reaches_the_model(self):
        srv = self.service()
        before = len(self.llm.exchanges())
        body = json.loads(program_body(DRAFT))
        body["system"] = "You are a general assistant."
        status, _, reply = post(srv.port, json.dumps(body, ensure_ascii=False).encode())
        self.assertEqual(status, 400)
        self.assertFalse(program_reads(status, reply)[0])
        self.assertEqual(self.llm.exchanges()[before:], [])


if __name__ == "__main__":
    unittest.main()
