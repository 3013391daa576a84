"""The settings page inside the real program (WebKitGTK) against the mock Messages API."""
import json
import os
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))
from mockctl import MockApi  # noqa: E402
from shellkit import KNOWN_KEY as KEY, Program, assert_no_key_in_files, wait_until, x_windows  # noqa: E402

# Collects policy violations from the first moment the page can see them.
# Every run event the progress page receives.
RECORD_EVENTS = """
  if (!window.__vlEvents) {
    window.__vlEvents = [];
    const { listen } = await import('/js/bridge.js');
    for (const name of ['enhance:started', 'enhance:progress', 'enhance:done', 'enhance:copied', 'enhance:failed'])
      await listen(name, (e) => { window.__vlEvents.push([name, e.payload]); });
  }
  return true;
"""

WATCH_CSP = """
  window.__vlViolations = window.__vlViolations || [];
  document.addEventListener('securitypolicyviolation', (e) => window.__vlViolations.push(e.violatedDirective));
  window.__vlMarker = document.readyState + '/' + (typeof window.__veltrikDispatch);
  return true;
"""


def text_of(app, el_id):
    return app.eval("settings", f"return document.getElementById('{el_id}').textContent;")


class SettingsInProgram(unittest.TestCase):
    def start(self, **env):
        # Runs last, after the program has ended.
        self.addCleanup(assert_no_key_in_files)
        # Each test starts with no key stored anywhere.
        subprocess.run(["secret-tool", "clear", "service", "app.veltrik.desktop.client", "username",
                        "anthropic_api_key"], check=False)
        key_file = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.veltrik.desktop.client", "anthropic.key")
        if os.path.exists(key_file):
            os.unlink(key_file)
        self.mock = MockApi(echo=True)
        self.addCleanup(self.mock.stop)
        full = {"VELTRIK_HOSTED_URL": self.mock.url("/v1/enhance"),
                "VELTRIK_ANTHROPIC_URL": self.mock.url("/v1/messages")}
        full.update(env)
        app = Program(env=full)
        self.addCleanup(app.stop)
        app.connect()
        app.wait_loaded()
        app.eval("settings", WATCH_CSP)
        return app

    def wait_status(self, app, part):
        try:
            wait_until(lambda: part in text_of(app, "anthropic-status"), 15, what=part)
        except AssertionError:
            raise AssertionError("status %r, toasts %r, button %r, input %r, requests %r, log:\n%s" % (
                text_of(app, "anthropic-status"),
                app.eval("settings", "return [window.__vlMarker || 'gone', [...document.querySelectorAll('.toast')].map(t => t.textContent)];"),
                app.eval("settings", "const b = document.getElementById('anthropic-save'); return [b.textContent, b.disabled];"),
                app.eval("settings", "const k = document.getElementById('anthropic-key'); return [k.value, k.type];"),
                [r["path"] for r in self.mock.requests()], app.output()))

    def test_test_box_runs_a_real_enhancement(self):
        app = self.start()
        app.eval("progress", RECORD_EVENTS)
        app.eval("settings", """
          document.getElementById('test-input').value = '  explain quantum computing  ';
          document.getElementById('test-run').click();
          return true;""")
        # Sent as typed, so the guard's line numbers count the lines the user sees.
        expected = "ENHANCED:   explain quantum computing  "
        shown = wait_until(lambda: (lambda t: t if t.startswith("ENHANCED") or t.startswith("Error") else None)(
            text_of(app, "test-output")), 15, what="result shown")
        self.assertEqual(shown, expected)
        self.assertEqual(text_of(app, "test-run"), "Enhance test text")
        self.assertFalse(app.eval("settings", "return document.getElementById('test-copy').hidden;"))
        req = self.mock.requests()[-1]
        self.assertEqual(req["path"], "/v1/enhance", "no key stored: the hosted service")
        self.assertIn("<user_draft>\n  explain quantum computing  \n</user_draft>", req["body"].replace("\\n", "\n"))
        self.assertEqual(app.eval("settings", "return window.__vlViolations;"), [])
        # Not a hotkey run: nothing would ever hide a pill it showed. Scripts reach a view in
        # order, so an event sent before the reply has been seen by now.
        self.assertEqual(app.eval("progress", "return window.__vlEvents;"), [])
        self.assertEqual(x_windows("Veltrik Progress"), [], "the progress window is mapped")

    def test_test_box_refuses_a_draft_with_a_credential(self):
        app = self.start()
        # Made-up values in AWS's formats.
        draft = ("Write a script that lists my S3 buckets.\n"
                 "export AWS_ACCESS_KEY_ID=AKIAVELTRIKFAKE23456\n"
                 "export AWS_SECRET_ACCESS_KEY=F4keVeltrikT3stValueF4keVeltrikT3stValue")
        app.eval("settings", """
          document.getElementById('test-input').value = %s;
          document.getElementById('test-run').click();
          return true;""" % json.dumps(draft))
        message = "Not sent: line 2 looks like an AWS access key ID. Remove it and try again."
        shown = wait_until(lambda: (lambda t: t if t.startswith("Error") or t.startswith("ENHANCED") else None)(
            text_of(app, "test-output")), 15, what="result shown")
        self.assertEqual(shown, "Error: " + message)
        toasts = app.eval("settings", "return [...document.querySelectorAll('.toast')].map(t => t.textContent);")
        self.assertIn(message, toasts)
        self.assertEqual(self.mock.requests(), [])

    def test_saving_a_key_verifies_it_and_shows_the_masked_preview(self):
        app = self.start()
        app.eval("settings", f"""
          document.getElementById('anthropic-key').value = '{KEY}';
          document.getElementById('anthropic-save').click();
          return true;""")
        self.wait_status(app, "Key saved")
        shown = app.eval("settings", """
          const k = document.getElementById('anthropic-key');
          return [k.value, k.type, document.activeElement && document.activeElement.id, document.hasFocus()];""")
        self.assertEqual(shown[0], "sk-ant-…" + KEY[-4:], shown)
        self.assertEqual(app.eval("settings", "return document.getElementById('anthropic-key').type;"), "text")
        status = text_of(app, "anthropic-status")
        self.assertTrue(status.startswith("Key saved. Calls go directly to Anthropic."), status)
        self.assertIn("keyring: HIT (len=%d)" % len(KEY), status)
        verify = self.mock.requests()[-1]
        self.assertEqual(verify["path"], "/v1/messages")
        self.assertEqual(dict((k.lower(), v) for k, v in verify["headers"])["x-api-key"], KEY)
        self.assertNotIn(KEY, app.output(), "the key never reaches a diagnostic line")
        self.assertIn("[key] save: keyring OK", app.output())
        # The next test run goes to Anthropic with the stored key.
        app.eval("settings", """
          document.getElementById('test-input').value = 'hello';
          document.getElementById('test-run').click();
          return true;""")
        wait_until(lambda: text_of(app, "test-output") == "ENHANCED: hello", 15, what="second result")
        self.assertEqual(self.mock.requests()[-1]["path"], "/v1/messages")

    def test_a_rejected_key_shows_the_pages_own_text(self):
        app = self.start()
        self.mock.queue({"status": 401, "body": {"type": "error", "error": {"type": "authentication_error"}}})
        app.eval("settings", f"""
          document.getElementById('anthropic-key').value = '{KEY}';
          document.getElementById('anthropic-save').click();
          return true;""")
        self.wait_status(app, "rejected")
        self.assertEqual(text_of(app, "anthropic-status"),
                         "Anthropic rejected the key. Double-check at console.anthropic.com.")

    def test_cursor_bounds_keep_their_member_order(self):
        app = self.start()
        keys = app.eval("settings", """
          const { invoke } = await import('/js/bridge.js');
          return Object.keys(await invoke('get_cursor_screen_bounds', {}));""")
        self.assertEqual(keys, ["x", "y", "width", "height", "scale", "cursor_x", "cursor_y"])

    def test_screenshots(self):
        shots = os.environ.get("VELTRIK_SHOT_DIR")
        if not shots:
            self.skipTest("VELTRIK_SHOT_DIR not set")
        os.makedirs(shots, exist_ok=True)
        for theme in ("Adwaita", "Adwaita:dark"):
            app = self.start(GTK_THEME=theme)
            # The window opens at start (no key); shoot once its fonts are in and it has
            # drawn two frames.
            wait_until(lambda: app.state()["settings_visible"], 10, what="settings shown")
            app.eval("settings", """await document.fonts.ready;
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return true;""")
            name = "webkit-settings-%s.png" % ("dark" if "dark" in theme else "light")
            r = app.request({"op": "snapshot", "view": "settings", "path": os.path.join(shots, name)})
            self.assertTrue(r.get("ok"), r)
            app.stop()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
