"""Hotkey runs through the desktop portals, as on GNOME or KDE: the program sees neither the
virtual keyboard nor data control, so its trigger is the GlobalShortcuts portal, its keys go
through RemoteDesktop and its clipboard is XWayland's. The portals are the real front end with
the stand-in behind it (sway-session.sh --portal); a press is the stand-in's Activated."""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "wayland"))
from portalctl import StandIn  # noqa: E402
from nested import X11, ClipboardText, Editor, clipboard_text  # noqa: E402
from wdesk import SINGLE, program_services, record_binding, wait_until  # noqa: E402
from shellkit import APP_ID  # noqa: E402
from test_hotkey_e2e import RECORD_EVENTS, launch  # noqa: E402

BIN = os.environ["VELTRIK_TEST_BIN"]
HIDDEN = "zwp_virtual_keyboard_manager_v1,zwlr_data_control_manager_v1,ext_data_control_manager_v1"
CTRL, C_KEY, V_KEY = 0xFFE3, 0x63, 0x76
PLATFORM_INFO = "const { invoke } = await import('/js/bridge.js'); return await invoke('platform_info', {});"
NESTED_WAYLAND = os.environ.get("VL_NESTED_WAYLAND_DISPLAY", "")
KEYS_READY = "[portal] the remote-desktop keyboard is ready"


class PortalRun(unittest.TestCase):
    """The program against an echoing mock with a stored key and a tray host, the desktop's
    globals hidden; started once the stand-in has been told what the test needs."""

    def setUp(self):
        self.standin = StandIn()
        program_services(self)

    def start(self, keys_ready=True):
        """Starts the program; returns once it has bound its shortcut and, with keys_ready, once
        its portal keyboard is usable."""
        since = self.standin.mark()
        # Its windows in sway, its X11 clipboard in the nested desktop's XWayland, where the editors are.
        self.app = launch(self, self.mock, VELTRIK_TEST_HIDE_GLOBALS=HIDDEN, **SINGLE, **X11)
        self.app.eval("progress", RECORD_EVENTS)
        wait_until(lambda: self.standin.calls("GlobalShortcuts.BindShortcuts", since), 20, what="shortcut bound")
        wait_until(lambda: self.standin.calls("RemoteDesktop.Start", since), 20, what="keyboard asked for")
        if keys_ready:
            self.wait_keys_ready(1)
        return since

    def wait_keys_ready(self, times):
        """The program says so once its RemoteDesktop session is usable (the n-th time)."""
        wait_until(lambda: self.app.output().count(KEYS_READY) >= times, 20, what=f"portal keyboard ready ({times})")

    def events(self):
        return self.app.eval("progress", "return window.__vlEvents;")

    def press(self, hold_ms=0):
        """One press of the shortcut the desktop assigned; returns the run's final event."""
        since = len(self.events())
        self.pressed_at = self.standin.mark()
        self.standin.activate("", hold_ms)
        end = wait_until(lambda: [e for e in self.events()[since:] if e[0] in ("enhance:done", "enhance:copied",
                                                                               "enhance:failed")],
                         30, what="run end")[0]
        wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")
        return end

    def editor(self, text):
        ed = Editor(text)
        self.addCleanup(ed.close)
        return ed

    def keysyms(self, since):
        return [(c["keysym"], c["state"], c["t"]) for c in self.standin.calls("RemoteDesktop.NotifyKeyboardKeysym",
                                                                              since)]

    def assert_done(self, end):
        # The keys as the stand-in got them, in order: "65507+ 99+ 99- 65507-" is Ctrl+C.
        keys = " ".join(f"{k}{'+' if state else '-'}" for k, state, _ in self.keysyms(self.pressed_at))
        self.assertEqual(end[0], "enhance:done", f"{end}; keysyms received: {keys}; program output:\n"
                                                 f"{self.app.output()[-3000:]}")


class Runs(PortalRun):
    def setUp(self):
        super().setUp()
        self.start()

    def test_activated_run_replaces_the_selection_in_a_native_editor(self):
        info = self.app.eval("settings", PLATFORM_INFO)
        for part in ("portal", "keys=remote-desktop", "clipboard=xwayland", "trigger=global-shortcuts"):
            self.assertIn(part, info)
        ed = self.editor("help me write a parser")
        ed.select_all()
        self.addCleanup(ClipboardText("earlier copy ✓").close)
        since = self.standin.mark()
        n = len(self.mock.requests())
        self.assert_done(self.press())
        self.assertEqual(len(self.mock.requests()), n + 1)
        self.assertIn("help me write a parser", json.loads(self.mock.requests()[-1]["body"])["messages"][0]["content"])
        # Copy and paste went through the portal: Ctrl+C, then Ctrl+V, each as keysyms.
        presses = [k for k, state, _ in self.keysyms(since) if state == 1]
        self.assertEqual(presses, [CTRL, C_KEY, CTRL, V_KEY])
        # The reply was pasted from XWayland's clipboard, which the compositor bridges; once the
        # editor had fetched it, what the user had copied came back.
        self.assertEqual(clipboard_text(), "earlier copy ✓")
        ed.assert_text("ENHANCED: help me write a parser")
        self.assertIn("using the X11 clipboard through XWayland", self.app.output())

    def test_run_that_fails_puts_the_clipboard_back(self):
        ed = self.editor("nothing selected here")
        ed.deselect()
        self.addCleanup(ClipboardText("previous text ✓").close)
        end = self.press()
        self.assertEqual(end[0], "enhance:failed")
        self.assertTrue(end[1].startswith("Clipboard didn't change in 900ms."), end[1])
        self.assertEqual(clipboard_text(), "previous text ✓")
        self.assertEqual(len(self.mock.requests()), 0)
        ed.assert_text("nothing selected here")

    def test_copy_waits_for_deactivated_while_the_keys_are_held(self):
        ed = self.editor("draft with the keys held")
        ed.select_all()
        since = self.standin.mark()
        end = self.press(hold_ms=600)
        timeline = self.standin.calls(since=since)
        released = next(c["t"] for c in timeline if c["call"] == "GlobalShortcuts.Deactivated")
        activated = next(c["t"] for c in timeline if c["call"] == "GlobalShortcuts.Activated")
        first_key = self.keysyms(since)[0]
        self.assertGreaterEqual(released - activated, 600)
        self.assertGreater(first_key[2], released, "a key was typed while the shortcut was still held")
        self.assert_done(end)
        ed.assert_text("ENHANCED: draft with the keys held")


class Approval(PortalRun):
    """The RemoteDesktop approval: tokens on a version-1 portal, a denial, a revoked session."""

    def config_dir(self):
        return os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID)

    def files_holding(self, text):
        found = []
        for root, _, files in os.walk(os.environ["HOME"]):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        if text.encode() in f.read():
                            found.append(path)
                except OSError:
                    pass
        return found

    def test_version_1_portal_keeps_no_token_and_still_works(self):
        # The stand-in hands a token out on every approval: 1.16's front end passes it on,
        # though it cannot send one back.
        self.standin.hand_out_tokens(True)
        self.addCleanup(self.standin.hand_out_tokens, False)
        for start in ("first", "second"):
            with self.subTest(start=start):
                since = self.start()
                try:
                    ed = self.editor(f"draft of the {start} start")
                    ed.select_all()
                    self.assert_done(self.press())
                    ed.assert_text(f"ENHANCED: draft of the {start} start")
                    ed.close()
                finally:
                    self.app.stop()  # the next start is a new program, not a request to this one
                tokens = [c["restore_token"] for c in self.standin.calls("token handed out", since)]
                self.assertTrue(tokens)
                for token in tokens:
                    self.assertEqual(self.files_holding(token), [], "a token kept that the portal cannot use")
                starts = self.standin.calls("RemoteDesktop.Start", since)
                self.assertEqual([s["restore_token"] for s in starts], [None])

    def test_denied_approval_ends_the_run_with_advice_and_the_next_press_asks_again(self):
        self.standin.deny_next("RemoteDesktop.Start", 1)
        since = self.start(keys_ready=False)
        wait_until(lambda: "[portal] no remote-desktop keyboard" in self.app.output(), 20, what="the denial seen")
        ed = self.editor("draft before the approval")
        ed.select_all()
        self.assert_told_to_allow(self.press())
        self.assertEqual(self.keysyms(since), [])
        # Asked again, and allowed this time: the next press runs.
        wait_until(lambda: len(self.standin.calls("RemoteDesktop.Start", since)) >= 2, 20, what="approval asked again")
        self.wait_keys_ready(1)
        ed.select_all()
        self.assert_done(self.press())
        ed.assert_text("ENHANCED: draft before the approval")

    def test_revoked_session_ends_the_next_run_with_advice_and_asks_again(self):
        since = self.start()
        self.standin.revoke("RemoteDesktop")
        wait_until(lambda: "[portal] the desktop ended the remote-desktop session" in self.app.output(), 20,
                   what="the revocation seen")
        ed = self.editor("draft after the revocation")
        ed.select_all()
        self.assert_told_to_allow(self.press())
        wait_until(lambda: len(self.standin.calls("RemoteDesktop.Start", since)) >= 2, 20, what="approval asked again")
        self.wait_keys_ready(2)
        ed.select_all()
        self.assert_done(self.press())
        ed.assert_text("ENHANCED: draft after the revocation")

    def assert_told_to_allow(self, end):
        """The run ended without typing, telling the user what to do, in the pill and a notification."""
        self.assertEqual(end[0], "enhance:failed", end)
        self.assertIn("press the hotkey again", end[1])
        self.assertEqual(self.notes.wait_for("Veltrik — error"), ("Veltrik — error", end[1]))


class SettingsPage(PortalRun):
    def setUp(self):
        super().setUp()
        self.start()

    def shown_trigger(self):
        return desktop_line(self.app)

    def test_recorded_binding_reaches_the_portal_and_the_page_shows_its_trigger(self):
        first = self.standin.calls("GlobalShortcuts.BindShortcuts")[-1]
        self.assertEqual([s[1]["preferred_trigger"] for s in first["shortcuts"]], ["CTRL+ALT+p"])
        wait_until(lambda: "Ctrl+Alt+P" in (self.shown_trigger() or ""), 15, what="the portal's trigger on the page")

        # The desktop assigns its own choice; the page shows that, not what was asked for.
        self.standin.set_trigger("Shift+Ctrl+E (set by the desktop)")
        since = self.standin.mark()
        bind = record_binding(self.app, BIN, "ctrl+shift+e",
                              lambda: self.standin.calls("GlobalShortcuts.BindShortcuts", since))[-1]
        self.assertEqual([s[1]["preferred_trigger"] for s in bind["shortcuts"]], ["CTRL+SHIFT+e"])
        wait_until(lambda: "Shift+Ctrl+E (set by the desktop)" in (self.shown_trigger() or ""), 15,
                   what="the desktop's trigger on the page")


def desktop_line(app):
    """The page's line about the desktop's trigger, when shown."""
    return app.eval("settings", """
      const line = document.getElementById('hotkey-desktop');
      return line && !line.hidden && line.offsetParent !== null ? line.textContent : null;""")


class NoPortal(unittest.TestCase):
    """A desktop without the wlroots protocols and without a portal front end: the program in
    the nested weston, in a session started without --portal (the portal's activation fails at
    once)."""

    def test_notice_names_the_missing_portal(self):
        program_services(self)
        app = launch(self, self.mock, VELTRIK_TEST_HIDE_GLOBALS=HIDDEN, WAYLAND_DISPLAY=NESTED_WAYLAND, **SINGLE,
                     **X11)
        wait_until(lambda: app.eval(
            "settings", "return document.getElementById('wayland-banner').classList.contains('visible');"),
            15, what="the Wayland notice")
        detail = app.eval("settings", "return document.getElementById('wayland-banner-detail').textContent;")
        self.assertIn("xdg-desktop-portal", detail)
        info = app.eval("settings", PLATFORM_INFO)
        for part in ("keys=none", "trigger=desktop-binding"):
            self.assertIn(part, info)
        self.assertNotIn("portal", info)
        # No portal to report presses either: the page says where to bind the command.
        self.assertIn("veltrik --enhance", wait_until(lambda: desktop_line(app), 15, what="binding advice"))


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
