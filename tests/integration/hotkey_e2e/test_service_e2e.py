"""A hotkey run with no key stored: the program finds its service through service.conf, a
local veltrik-server forwards to the mock Messages API with the operator's key (or, with
--upstream-kind openai, to a real llama-server with a tiny model), and the enhanced prompt
lands in the editor."""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "server"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "harness", "llama"))
from desk import Editor, Notifications, press_hotkey, set_layout, wait_until  # noqa: E402
from server_support import KEY, Server, Workdir, program_body  # noqa: E402
from test_hotkey_e2e import RECORD_EVENTS, close_settings, launch  # noqa: E402
from llama_fixture import LlamaServer  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import APP_ID, assert_no_key_in_files  # noqa: E402

DRAFT = "составь чек-лист релиза мобильного приложения &amp; <b>тесты</b>"
TOKEN = "team-e2e-token-51c2"


class ServiceRun(unittest.TestCase):
    def setUp(self):
        self.addCleanup(assert_no_key_in_files)
        set_layout("us")
        self.notes = Notifications()
        self.addCleanup(self.notes.close)
        # Only service.conf names the service in this run.
        os.environ.pop("VELTRIK_HOSTED_URL", None)
        self.work = Workdir()
        self.addCleanup(self.work.cleanup)
        self.mock = MockApi(self.work.path, echo=True)
        self.addCleanup(self.mock.stop)
        tokens = os.path.join(self.work.path, "tokens")
        with open(tokens, "w") as f:
            f.write(TOKEN + "\n")
        self.server = Server(self.work.path, self.mock.url("/v1/messages"), "--tokens-file", tokens)
        self.addCleanup(self.server.stop)
        conf_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID)
        os.makedirs(conf_dir, exist_ok=True)
        self.conf = os.path.join(conf_dir, "service.conf")
        self.use_service(self.server)
        self.addCleanup(os.remove, self.conf)

    def use_service(self, server):
        with open(self.conf, "w") as f:
            f.write("# the team's service\nurl = http://127.0.0.1:%d/v1/enhance\ntoken = %s\n" % (server.port, TOKEN))

    def run_hotkey(self, app):
        """A hotkey run over DRAFT in the editor: the editor, and the run's final event."""
        # As the other hotkey runs start: the pill's page listening, then the settings closed.
        app.eval("progress", RECORD_EVENTS)
        close_settings(app)
        ed = Editor(DRAFT)
        self.addCleanup(ed.close)
        ed.select_all()
        press_hotkey()
        # The editor is read by selecting its text: only once the run has ended.
        final = wait_until(lambda: [e for e in app.eval("progress", "return window.__vlEvents;")
                                    if e[0] in ("enhance:done", "enhance:failed")], 60, what="final event")[-1]
        wait_until(lambda: not app.state()["enhance_running"], 20, what="run end")
        return ed, final

    def test_hotkey_run_through_the_service(self):
        # A direct call to Anthropic would show up at this path of the mock.
        app = launch(self, None, VELTRIK_ANTHROPIC_URL=self.mock.url("/direct"))
        ed, final = self.run_hotkey(app)
        self.assertEqual(final[:2], ["enhance:done", "ENHANCED: " + DRAFT[:40]],
                         "program:\n%s\nservice:\n%s%s" % (app.output()[-3000:], self.server.text("err"),
                                                              self.server.text()))
        ed.assert_text("ENHANCED: " + DRAFT[:40])

        reqs = self.mock.requests()
        self.assertEqual(len(reqs), 1)
        got = reqs[0]
        self.assertEqual(got["path"], "/v1/messages")
        self.assertEqual(got["raw_body"], program_body(DRAFT, "default"))
        headers = {n.lower(): v for n, v in got["headers"]}
        self.assertEqual(headers["x-api-key"], KEY)
        self.assertNotIn("authorization", headers)

        log = self.server.log()
        self.assertEqual(len(log), 1, log)
        self.assertEqual((log[0]["outcome"], log[0]["status"]), ("forwarded", 200))
        self.assertTrue(log[0]["client"].startswith("token:"))
        server_output = self.server.text() + self.server.text("err")
        for secret in (DRAFT, KEY, TOKEN, json.dumps(DRAFT)[1:-1]):
            self.assertNotIn(secret, server_output)
        self.assertNotIn("[service]", app.output())


    def test_hotkey_run_through_the_service_to_a_local_model(self):
        llm = LlamaServer(os.path.join(self.work.path, "llm"))
        self.addCleanup(llm.close)
        llm.start()
        tokens = os.path.join(self.work.path, "tokens")
        server = Server(self.work.path, llm.base_url, "--upstream-kind", "openai", "--model", "tiny",
                        "--tokens-file", tokens, name="openai-server")
        self.addCleanup(server.stop)
        self.use_service(server)
        app = launch(self, None, VELTRIK_ANTHROPIC_URL=self.mock.url("/direct"))
        ed, final = self.run_hotkey(app)

        [ex] = llm.exchanges("/v1/chat/completions")
        answer = ex.reply_json["choices"][0]["message"]["content"]
        self.assertEqual(final[0], "enhance:done", "program:\n%s\nservice:\n%s%s" % (
            app.output()[-3000:], server.text("err"), server.text()))
        ed.assert_text(answer)
        # The model received the program's system prompt and the draft in its user message.
        sent = json.loads(program_body(DRAFT, "default"))
        self.assertEqual([m["role"] for m in ex.json["messages"]], ["system", "user"])
        self.assertEqual(ex.json["messages"][0]["content"], sent["system"])
        self.assertEqual(ex.json["messages"][1]["content"], sent["messages"][0]["content"])
        self.assertIn(DRAFT, ex.json["messages"][1]["content"])
        self.assertEqual(self.mock.requests(), [])
        self.assertEqual([(e["outcome"], e["status"]) for e in server.log()], [("forwarded", 200)])


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
