"""Hotkey runs end to end: the real program, a real editor, the mock Messages API."""
import json
import os
import shutil
import subprocess
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk import (Clipboard, set_clipboard_text, ClipboardOwner, Editor, Notifications, press_hotkey, set_layout,  # noqa: E402
                  sh, wait_until)
from mockctl import MockApi  # noqa: E402
from shellkit import (APP_ID, KNOWN_KEY, Panel, Program, Tray, assert_no_key, assert_no_key_in_files,  # noqa: E402
                      write_key, x_windows)

RECORD_EVENTS = """
  if (!window.__vlEvents) {
    window.__vlEvents = [];
    const { listen } = await import('/js/bridge.js');
    for (const name of ['enhance:started', 'enhance:progress', 'enhance:done', 'enhance:copied', 'enhance:failed'])
      await listen(name, (e) => { window.__vlEvents.push([name, e.payload, Date.now()]); });
  }
  return true;
"""


# Made-up values in AWS's formats; never real credentials.
FAKE_AWS_ID = "AKIAVELTRIKFAKE23456"
FAKE_AWS_SECRET = "F4keVeltrikT3stValueF4keVeltrikT3stValue"
GUARDED_DRAFT = ("Write a script that lists my S3 buckets.\n"
                 f"export AWS_ACCESS_KEY_ID={FAKE_AWS_ID}\nexport AWS_SECRET_ACCESS_KEY={FAKE_AWS_SECRET}")
GUARD_MESSAGE = "Not sent: line 2 looks like an AWS access key ID. Remove it and try again."
# What a run says when the clipboard refuses its reply (VELTRIK_TEST_FAIL_CLIPBOARD_WRITE).
REPLY_NOT_WRITTEN = ("The enhanced prompt could not be put on the clipboard, so nothing was pasted: Unknown error "
                     "while interacting with the clipboard: Could not place the specified text to the clipboard")


def png(w, h, seed):
    rows = b"".join(b"\x00" + bytes((x * seed + y) % 256 for x in range(w * 3)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def launch(test, mock=None, **env):
    """veltrik-test pointed at the mock, ended with the test; returns once its pages are ready."""
    full = {}
    if mock:
        full = {"VELTRIK_HOSTED_URL": mock.url("/v1/enhance"), "VELTRIK_ANTHROPIC_URL": mock.url("/v1/messages")}
    full.update(env)
    app = Program(env=full)
    test.addCleanup(app.stop)
    app.connect()
    app.wait_loaded()
    return app


def close_settings(app):
    """The settings window opens at start without a key; close it like a user (it hides).
    The control socket answers after the setup step, so the state is already settled."""
    if not app.state()["settings_visible"]:
        return

    def closed():
        sh("wmctrl", "-F", "-c", "Veltrik", check=False)  # fails until the window manager has it
        return not app.state()["settings_visible"]
    wait_until(closed, 15, step=0.2, what="settings closed")


def wait_run_end(app):
    """The run clears its flag as its very last action."""
    wait_until(lambda: not app.state()["enhance_running"], 20, what="run end")


class HotkeyRun(unittest.TestCase):
    def setUp(self):
        # Runs last: after the program, the editor and the recorders have ended.
        self.addCleanup(assert_no_key_in_files)
        set_layout("us")
        self.mock = MockApi(echo=True)
        self.addCleanup(self.mock.stop)
        self.notes = Notifications()
        self.addCleanup(self.notes.close)
        self.app = None

    def start(self, **env):
        self.app = launch(self, self.mock, **env)
        # The overlay's page is never throttled, so it records every broadcast.
        self.app.eval("progress", RECORD_EVENTS)
        close_settings(self.app)
        return self.app

    def events(self):
        events = self.app.eval("progress", "return window.__vlEvents;")
        assert_no_key("an event payload", json.dumps(events, ensure_ascii=False))
        return events

    def wait_event(self, name, timeout=20):
        return wait_until(lambda: [e for e in self.events() if e[0] == name], timeout, what=name)[-1]

    def wait_idle(self):
        # The run clears its flag last; its final event comes just before.
        wait_until(lambda: [e for e in self.events() if e[0] in ("enhance:done", "enhance:copied", "enhance:failed")],
                   20, what="final event")
        wait_run_end(self.app)

    def editor(self, text):
        ed = Editor(text)
        self.addCleanup(ed.close)
        return ed

    # --- the main path -------------------------------------------------------------

    def test_selection_is_replaced_by_the_enhanced_prompt(self):
        self.start()
        set_clipboard_text("copied before the press ✓")
        ed = self.editor("help me write a parser for nested json")
        ed.select_all()
        press_hotkey()
        done = self.wait_event("enhance:done")
        self.assertEqual(done[1], "ENHANCED: help me write a parser for nested json")
        self.wait_idle()
        ed.assert_text("ENHANCED: help me write a parser for nested json")
        # The editor has fetched the reply: what the user had copied is back.
        self.assertEqual(Clipboard.text(), "copied before the press ✓")
        names = [e[0] for e in self.events()]
        self.assertEqual(names, ["enhance:started", "enhance:progress", "enhance:done"])
        req = self.mock.requests()[-1]
        self.assertEqual(req["path"], "/v1/enhance")
        self.assertIn('<preset name="default">', json.loads(req["body"])["system"])

    def test_hotkey_key_held_down_through_the_copy(self):
        self.start()
        ed = self.editor("draft held")
        ed.select_all()
        press_hotkey(hold_ms=300)
        self.wait_event("enhance:done")
        self.wait_idle()
        ed.assert_text("ENHANCED: draft held")
        # Auto-repeat of the held key must not reach the flow as further presses.
        self.assertNotIn("hotkey re-entry ignored", self.app.output())

    def test_russian_layout_group_active(self):
        self.addCleanup(set_layout, "us")
        set_layout("us,ru", group=1)
        self.start()
        ed = self.editor("напиши письмо клиенту")
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        ed.assert_text("ENHANCED: напиши письмо клиенту")

    def test_tray_preset_applies_to_the_next_run(self):
        panel = Panel()
        self.addCleanup(panel.stop)
        self.start()
        tray = Tray(panel.registration()["service"])
        tray.click("Code")
        wait_until(lambda: self.app.state()["preset"] == "code", 10, what="preset code")
        ed = self.editor("fix my loop")
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        self.assertIn('<preset name="code">', json.loads(self.mock.requests()[-1]["body"])["system"])

    def test_own_preset_added_while_running_is_offered_and_used_only_with_your_key(self):
        folder = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID, "presets")
        os.makedirs(folder, exist_ok=True)
        self.addCleanup(shutil.rmtree, folder)
        panel = Panel()
        self.addCleanup(panel.stop)
        self.start()
        tray = Tray(panel.registration()["service"])
        self.assertIsNone(tray.find("bug-report"))
        with open(os.path.join(folder, "bug-report.md"), "w") as f:
            f.write("Turn the draft into a bug report: steps, expected, actual.")
        open(os.path.join(folder, "broken.md"), "w").close()
        # The menu is read again as it opens; the broken file says why once.
        self.assertIsNotNone(tray.find("bug-report"))
        wait_until(lambda: "preset broken.md skipped: it is empty" in self.app.output(), 10, what="skip line")
        listed = self.app.eval("settings", """
          const { invoke } = await import('/js/bridge.js');
          return await invoke('list_user_presets');""")
        self.assertEqual(listed, {"presets": ["bug-report"], "usable": False})
        tray.click("bug-report")
        wait_until(lambda: self.app.state()["preset"] == "bug-report", 10, what="own preset chosen")
        ed = self.editor("the save button does nothing")
        # Without a key the hosted service would get it: refused, nothing sent.
        ed.select_all()
        press_hotkey()
        failed = self.wait_event("enhance:failed")
        self.assertIn("one of your own presets", failed[1])
        self.wait_idle()
        self.assertEqual(self.mock.requests(), [])
        ed.assert_text("the save button does nothing")
        # With the user's own key the next run sends the file's text as the system prompt.
        self.addCleanup(os.unlink, write_key())
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        [req] = self.mock.requests()
        self.assertEqual(req["path"], "/v1/messages")
        system = json.loads(req["body"])["system"]
        self.assertTrue(system.startswith("Turn the draft into a bug report: steps, expected, actual."), system)
        self.assertNotIn("<preset name=", system)
        ed.assert_text("ENHANCED: the save button does nothing")

    def test_binding_set_from_the_page_replaces_the_old_one_and_is_saved(self):
        self.start()
        r = self.app.eval("settings", """
          const { invoke } = await import('/js/bridge.js');
          await invoke('set_hotkey', { binding: '  CommandOrControl+Shift+KeyE ' });
          return await invoke('get_hotkey', {});""")
        self.assertEqual(r, "CommandOrControl+Shift+KeyE")
        path = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.veltrik.desktop.client", "hotkey.txt")
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        with open(path) as f:
            self.assertEqual(f.read(), "CommandOrControl+Shift+KeyE")
        ed = self.editor("rebound draft")
        ed.select_all()
        press_hotkey()  # the old combination no longer starts a run
        sh("xdotool", "key", "ctrl+shift+e")
        self.wait_event("enhance:done")
        self.wait_idle()
        # Key events arrive in order: a run from the old combination would have started
        # first, and the new one would have been dropped or run a second time.
        self.assertEqual([e[0] for e in self.events()].count("enhance:started"), 1)
        self.assertNotIn("hotkey re-entry ignored", self.app.output())
        ed.assert_text("ENHANCED: rebound draft")

    def test_binding_that_cannot_be_saved_leaves_the_old_one_working(self):
        self.start()
        # We run as root, to whom a read-only folder is writable: a file in the folder's
        # place makes the save fail the same way for everyone.
        folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.veltrik.desktop.client")
        aside = folder + ".aside"
        had = os.path.exists(folder)
        if had:
            os.rename(folder, aside)

        def put_back():
            os.unlink(folder)
            if had:
                os.rename(aside, folder)
        self.addCleanup(put_back)
        with open(folder, "w") as f:
            f.write("a file where the settings folder should be")
        outcome = self.app.eval("settings", """
          const { invoke } = await import('/js/bridge.js');
          try { await invoke('set_hotkey', { binding: 'CommandOrControl+Shift+KeyE' }); return 'saved'; }
          catch (e) { return String(e && e.message || e); }""")
        self.assertIn("os error", outcome)
        ed = self.editor("still the old hotkey")
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        ed.assert_text("ENHANCED: still the old hotkey")

    # --- nothing selected: notification and the old clipboard back --------------

    def _nothing_selected(self):
        ed = self.editor("no selection here")
        ed.deselect()
        press_hotkey()
        failed = self.wait_event("enhance:failed", timeout=20)
        self.assertTrue(failed[1].startswith("Clipboard didn't change in 900ms."), failed[1])
        self.assertIn("chords.conf", failed[1])
        self.assertNotIn("Accessibility", failed[1])
        self.assertEqual(self.notes.wait_for("Veltrik"), ("Veltrik", "Select text first, then press your hotkey."))
        self.wait_idle()
        out = self.app.output()
        self.assertIn("[copy] no copied text after 600ms; waiting 900ms more", out)
        self.assertIn("enhance flow error: Clipboard didn't change in 900ms.", out)
        self.assertEqual(len(self.mock.requests()), 0)
        return ed

    def test_nothing_selected_restores_a_text_clipboard(self):
        self.start()
        set_clipboard_text("previous text ✓")
        self._nothing_selected()
        self.assertEqual(Clipboard.text(), "previous text ✓")

    def test_nothing_selected_restores_a_png_byte_identical(self):
        self.start()
        image = png(64, 48, 7)
        owner = ClipboardOwner({"image/png": image})
        self.addCleanup(owner.close)
        self._nothing_selected()
        owner.close()  # what is on the clipboard now is ours
        self.assertEqual(Clipboard.get("image/png"), image)

    def test_nothing_selected_restores_html_and_file_list(self):
        self.start()
        html = "<b>bold</b> &amp; rich".encode()
        uris = b"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n"
        owner = ClipboardOwner({"text/html": html, "text/uri-list": uris})
        self.addCleanup(owner.close)
        self._nothing_selected()
        owner.close()
        self.assertEqual(Clipboard.get("text/html"), html)
        self.assertEqual(Clipboard.get("text/uri-list"), uris)
        self.assertNotIn("__VL_SENTINEL_a3f9c2e4__", Clipboard.text())

    def test_nothing_selected_over_an_empty_clipboard_leaves_no_marker(self):
        self.start()
        self._nothing_selected()
        self.assertNotIn("__VL_SENTINEL_a3f9c2e4__", Clipboard.text())

    # --- failures and the command guard ---------------------------------------------

    def test_engine_failure_notifies_and_restores(self):
        self.start()
        set_clipboard_text("keep me")
        self.mock.queue({"status": 529, "body": {"type": "error", "error": {"type": "overloaded_error",
                                                                             "message": "Overloaded"}}})
        ed = self.editor("some draft")
        ed.select_all()
        press_hotkey()
        failed = self.wait_event("enhance:failed")
        expected = '{"message":"Overloaded","type":"overloaded_error"}'
        self.assertEqual(failed[1], expected)
        self.assertEqual(self.notes.wait_for("Veltrik — error"), ("Veltrik — error", expected))
        self.wait_idle()
        self.assertEqual(Clipboard.text(), "keep me")
        ed.assert_text("some draft")
        self.assertIn("enhance flow error: " + expected, self.app.output())

    def test_an_image_copied_before_the_press_is_back_after_the_paste(self):
        self.start()
        image = png(64, 48, 11)
        owner = ClipboardOwner({"image/png": image})
        self.addCleanup(owner.close)
        ed = self.editor("draft over an image")
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        ed.assert_text("ENHANCED: draft over an image")
        owner.close()  # what the clipboard offers now is the program's
        self.assertEqual(Clipboard.get("image/png"), image)

    def test_a_reply_that_cannot_be_put_on_the_clipboard_ends_the_run(self):
        draft = "draft whose reply cannot be written"
        self.start(VELTRIK_TEST_FAIL_CLIPBOARD_WRITE="ENHANCED: " + draft)
        set_clipboard_text("keep me too")
        ed = self.editor(draft)
        ed.select_all()
        press_hotkey()
        failed = self.wait_event("enhance:failed")
        self.assertEqual(failed[1], REPLY_NOT_WRITTEN)
        self.assertEqual(self.notes.wait_for("Veltrik — error"), ("Veltrik — error", REPLY_NOT_WRITTEN))
        self.wait_idle()
        # The pill shows the failure and goes; the editor keeps its text and the clipboard its copy.
        wait_until(lambda: not self.app.state()["progress_visible"], 10, what="pill hidden")
        ed.assert_text(draft)
        self.assertEqual(Clipboard.text(), "keep me too")
        self.assertIn("enhance flow error: write enhanced to clipboard", self.app.output())

    def test_shell_command_reply_is_held_on_the_clipboard(self):
        self.start()
        reply = "  sudo rm -rf ~/build\n"
        self.mock.queue({"status": 200, "body": {"content": [{"type": "text", "text": reply}]}})
        ed = self.editor("clean my build folder")
        ed.select_all()
        press_hotkey()
        held = self.wait_event("enhance:copied")
        self.assertEqual(held[1], reply)
        title, body = self.notes.wait_for("Veltrik — preview required")
        self.assertEqual(body, "Enhanced output looks like a shell command. Saved to clipboard but not pasted.")
        self.wait_idle()
        self.assertEqual(Clipboard.text(), reply)
        ed.assert_text("clean my build folder")

    def test_a_stored_key_is_used_and_shows_nowhere(self):
        self.addCleanup(os.unlink, write_key())
        self.start()
        ed = self.editor("draft sent with my own key")
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        ed.assert_text("ENHANCED: draft sent with my own key")
        req = self.mock.requests()[-1]
        self.assertEqual(req["path"], "/v1/messages")
        self.assertEqual(dict((k.lower(), v) for k, v in req["headers"])["x-api-key"], KNOWN_KEY)
        # A refused key: the failure travels to a notification, an event and stderr.
        self.mock.queue({"status": 401, "body": {"type": "error", "error": {"type": "authentication_error",
                                                                             "message": "invalid x-api-key"}}})
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:failed")
        self.notes.wait_for("Veltrik — error")
        self.wait_idle()
        # The checks themselves run as the test ends: pages, stderr, notifications, files.

    # --- the secret guard ------------------------------------------------------------

    def test_a_draft_with_a_credential_never_leaves_the_machine(self):
        self.start()
        set_clipboard_text("keep me")
        ed = self.editor(GUARDED_DRAFT)
        ed.select_all()
        press_hotkey()
        failed = self.wait_event("enhance:failed")
        self.assertEqual(failed[1], GUARD_MESSAGE)
        self.assertEqual(self.notes.wait_for("Veltrik — error"), ("Veltrik — error", GUARD_MESSAGE))
        self.wait_idle()
        self.assertEqual(self.mock.requests(), [])
        self.assertEqual([e[0] for e in self.events()], ["enhance:started", "enhance:failed"])
        self.assertEqual(Clipboard.text(), "keep me")
        ed.assert_text(GUARDED_DRAFT)
        for secret in (FAKE_AWS_ID, FAKE_AWS_SECRET):
            self.assertNotIn(secret, self.app.output())

    def test_with_the_guard_switched_off_the_same_draft_is_sent(self):
        path = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID, "guard.conf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("secret_scan = off\n")
        self.addCleanup(os.unlink, path)
        self.start()
        ed = self.editor(GUARDED_DRAFT)
        ed.select_all()
        press_hotkey()
        echoed = "ENHANCED: " + GUARDED_DRAFT[:40]  # the mock echoes the draft's start
        self.assertEqual(self.wait_event("enhance:done")[1], echoed)
        self.wait_idle()
        [req] = self.mock.requests()
        self.assertIn(FAKE_AWS_SECRET, req["body"])
        ed.assert_text(echoed)

    def test_second_press_during_a_run_is_dropped(self):
        self.start()
        self.mock.queue({"echo": True, "delay_ms": 1500})
        ed = self.editor("slow one")
        ed.select_all()
        press_hotkey()
        self.wait_event("enhance:progress")
        press_hotkey()
        self.wait_event("enhance:done")
        self.wait_idle()
        self.assertIn("hotkey re-entry ignored — enhance flow already running", self.app.output())
        self.assertEqual(len(self.mock.requests()), 1)
        ed.assert_text("ENHANCED: slow one")


class ProgressPill(unittest.TestCase):
    def test_pill_follows_the_cursor_and_hides_after_success(self):
        mock = MockApi(echo=True)
        self.addCleanup(mock.stop)
        app = launch(self, mock)
        app.eval("progress", RECORD_EVENTS)
        close_settings(app)
        ed = Editor("pill draft")
        self.addCleanup(ed.close)
        ed.select_all()
        sh("xdotool", "mousemove", "600", "400")
        mock.queue({"echo": True, "delay_ms": 1200})
        press_hotkey()
        # Placed to the right of and below the cursor (12, 20) when there is room. The window
        # manager places a newly mapped window a moment after it is shown: wait for the place.
        def placed(s):
            return s["progress_visible"] and abs(s["progress_x"] - 612) <= 2 and abs(s["progress_y"] - 420) <= 2
        seen = []
        try:
            wait_until(lambda: (lambda s: seen.append(s) or (s if placed(s) else None))(app.state()), 10,
                       what="pill shown at the cursor")
        except AssertionError:
            self.fail(f"pill not shown at 612,420; last state: {seen[-1] if seen else None}")
        wait_until(lambda: x_windows("Veltrik Progress"), 10, what="pill window mapped")
        shots = os.environ.get("VELTRIK_SHOT_DIR")
        if shots:
            os.makedirs(shots, exist_ok=True)
            app.request({"op": "snapshot", "view": "progress", "path": os.path.join(shots, "webkit-pill-progress.png")})
        self.assertNotEqual(ed.wid, "")
        wait_until(lambda: app.eval("progress", "return document.getElementById('icon').className;") == "ok", 15,
                   what="pill ok")
        st = wait_until(lambda: (lambda s: s if not s["progress_visible"] else None)(app.state()), 10,
                        what="pill hidden")
        wait_until(lambda: not x_windows("Veltrik Progress"), 10, what="pill window unmapped")
        # Both instants taken inside the program, so a slow test cannot shorten the gap.
        done_at = [e for e in app.eval("progress", "return window.__vlEvents;") if e[0] == "enhance:done"][-1][2]
        self.assertGreaterEqual(st["progress_hidden_at_ms"] - done_at, 1000,
                                "hidden about 1500 ms after success, not at once")
        ed.assert_text("ENHANCED: pill draft")


class StartupRegistration(unittest.TestCase):
    def test_conflicting_grab_at_start_falls_back_and_reports(self):
        grabber = subprocess.Popen([os.environ["X11_SERVICES_TEST"], "--grab-key", "plain"], stdout=subprocess.PIPE,
                                   text=True)
        self.addCleanup(grabber.kill)
        self.assertEqual(grabber.stdout.readline().strip(), "grabbed")
        app = launch(self)
        out = wait_until(lambda: (lambda o: o if "Trying default" in o else None)(app.output()), 10, what="line")
        self.assertIn("Failed to register saved hotkey 'CommandOrControl+Alt+KeyP': Failed to register "
                      "CommandOrControl+Alt+KeyP: ", out)
        self.assertEqual(out.count("Trying default…"), 1)
        self.assertTrue(app.alive())

    def test_unparsable_saved_binding_falls_back_to_the_default(self):
        d = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.veltrik.desktop.client")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "hotkey.txt"), "w") as f:
            f.write("Ctrl+Alt+p")
        self.addCleanup(os.unlink, os.path.join(d, "hotkey.txt"))
        mock = MockApi(echo=True)
        self.addCleanup(mock.stop)
        app = launch(self, mock)
        self.assertIn("Failed to register saved hotkey 'Ctrl+Alt+p': Unknown key code: p. Trying default…",
                      app.output())
        close_settings(app)
        ed = Editor("default still works")
        self.addCleanup(ed.close)
        ed.select_all()
        press_hotkey()
        wait_until(lambda: len(mock.requests()) == 1, 15, what="request")
        wait_run_end(app)
        ed.assert_text("ENHANCED: default still works")


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
