"""Hotkey runs in a wlroots session (headless sway): the compositor's binding of
`veltrik --enhance` pressed on the test's virtual keyboard, native Wayland and XWayland editors,
foot, the Wayland clipboard, the pill as a layer surface, the settings page."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdesk import (SINGLE, Clipboard, ClipboardOwner, Editor, FootTerminal, bind_enhance, focused,  # noqa: E402
                   press_hotkey, program_services, record_binding, run, scratch, set_clipboard_text, sh,
                   start_again, wait_until, windows)
from desk import Clipboard as X11Clipboard, copyq_history, end_copyq, wait_until_copyq_records  # noqa: E402
from shellkit import APP_ID  # noqa: E402
from test_hotkey_e2e import REPLY_NOT_WRITTEN, RECORD_EVENTS, launch, png  # noqa: E402

BIN = os.environ["VELTRIK_TEST_BIN"]
# What a user binds: the launcher, which hands the press to the running test build.
LAUNCHER = os.environ["VELTRIK_BIN"]
SENTINEL = "__VL_SENTINEL_a3f9c2e4__"
LEFT_ON_CLIPBOARD = "The enhanced prompt is on the clipboard: the window you started in no longer has the focus."
TEXT = "text/plain;charset=utf-8"
PRESS_SEEN_TWICE = ("[wayland] the binding's press seen twice (the compositor's report, the request of its process): "
                    "one run")


def x11_clipboard_text():
    """The CLIPBOARD as an XWayland client sees it."""
    return X11Clipboard.text()


class SwayRun(unittest.TestCase):
    """The program against an echoing mock with a stored key and a tray host (so no settings
    window at start), runs started by sway's binding, notifications recorded."""

    env = {}

    def setUp(self):
        program_services(self)
        self.app = launch(self, self.mock, **SINGLE, **self.env)
        self.app.eval("progress", RECORD_EVENTS)
        bind_enhance(LAUNCHER)

    def events(self):
        return self.app.eval("progress", "return window.__vlEvents;")

    def wait_event(self, name, since=0):
        return wait_until(lambda: [e for e in self.events()[since:] if e[0] == name], 30, what=name)[-1]

    def wait_run_over(self, since=0):
        wait_until(lambda: [e for e in self.events()[since:] if e[0] in ("enhance:done", "enhance:copied", "enhance:failed")],
                   30,
                   what="run end")
        wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")

    def editor(self, text, backend="wayland"):
        ed = Editor(text, backend)
        self.addCleanup(ed.close)
        return ed

    def owner(self, formats):
        o = ClipboardOwner(formats)
        self.addCleanup(o.close)
        return o

    def run_once(self, select, hold_ms=0):
        """One press through sway's binding; returns the run's final event."""
        since = len(self.events())
        n = len(self.mock.requests())
        select()
        press_hotkey(hold_ms)
        self.wait_run_over(since)
        end = [e for e in self.events()[since:] if e[0] in ("enhance:done", "enhance:failed")][0]
        self.assertEqual(end[0], "enhance:done", f"{end}; program output:\n{self.app.output()[-2000:]}")
        self.assertEqual(len(self.mock.requests()), n + 1)
        return end

    def slow_run(self, ed, gate="reply"):
        """Starts a run whose reply waits until the test opens the gate."""
        self.mock.queue({"echo": True, "gate": gate})
        ed.select_all()
        press_hotkey()
        wait_until(lambda: len(self.mock.requests()) == 1, 20, what="request under way")


class Runs(SwayRun):
    def test_selection_replaced_in_native_and_xwayland_editors(self):
        image = png(64, 48, 5)
        for backend, kind in (("wayland", "text"), ("x11", "text"), ("wayland", "image"), ("x11", "image")):
            with self.subTest(editor=backend, copied=kind):
                if kind == "text":
                    before = {TEXT: f"earlier copy ✓ {backend}".encode()}
                    self.addCleanup(set_clipboard_text(before[TEXT].decode()).close)
                else:
                    before = {"image/png": image}
                    owner = self.owner(before)
                    wait_until(lambda: Clipboard.types() == ["image/png"], 5, what="image copied")
                draft = f"help me write a parser ({backend}, {kind})"
                ed = self.editor(draft, backend)
                done = self.run_once(ed.select_all)
                self.assertEqual(done[1], "ENHANCED: " + draft)
                self.assertIn(draft, json.loads(self.mock.requests()[-1]["body"])["messages"][0]["content"])
                # The reply replaced the selection and nothing else was typed; once the editor
                # has fetched it, what the user had copied is back, as wl-paste sees it.
                ed.assert_text("ENHANCED: " + draft)
                if kind == "image":
                    owner.close()  # what the clipboard offers now is the program's
                for mime, data in before.items():
                    self.assertEqual(Clipboard.get(mime), data, mime)
                ed.close()
        # sway reports each binding it runs: that report starts the run, and the request of the
        # process the binding starts is recognised as the same press (one run each, above).
        self.assertIn("[wayland] the compositor reports its bindings", self.app.output())
        wait_until(lambda: self.app.output().count(PRESS_SEEN_TWICE) == 4, 20, what="every press paired")
        self.assertNotIn("re-entry ignored", self.app.output())

    def test_foot_uses_terminal_chords_and_sends_no_sigint(self):
        term = FootTerminal("draft in a terminal")
        self.addCleanup(term.close)
        self.run_once(term.select)
        self.assertEqual(term.text(), "ENHANCED: draft in a terminal")
        self.assertFalse(term.interrupted(), "the program in the terminal got SIGINT")

    def test_ctrl_alt_held_600_ms_after_the_press(self):
        """The user's keyboard keeps Ctrl+Alt down while the run copies and pastes: the editor
        still gets a plain Ctrl+C and Ctrl+V (Ctrl+Alt+V would paste nothing, Ctrl+Alt+C
        copy nothing). sway gives the seat the modifiers of the keyboard that sent the last
        key (measured: a second keyboard's Ctrl+C arrives as Ctrl alone while the first holds
        Ctrl+Alt), and the first keyboard's state returns with its next key."""
        for backend in ("wayland", "x11"):
            with self.subTest(editor=backend):
                draft = f"draft with keys held ({backend})"
                ed = self.editor(draft, backend)
                self.run_once(ed.select_all, hold_ms=600)
                ed.assert_text("ENHANCED: " + draft)
                ed.close()

    def test_clipboard_restored_exactly(self):
        image = png(64, 48, 7)
        cases = [
            ("text", {TEXT: "previous text ✓".encode(), "text/plain": "previous text ✓".encode()}),
            ("image", {"image/png": image}),
            ("several formats", {"text/html": "<b>bold</b> &amp; rich".encode(),
                                 "text/uri-list": b"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n",
                                 TEXT: b"bold & rich", "application/x-vl-private": bytes(range(256))}),
        ]
        ed = self.editor("no selection here")
        for name, formats in cases:
            with self.subTest(clipboard=name):
                owner = self.owner(formats)
                # Nothing selected: the run puts back what the clipboard held before its marker.
                since = len(self.events())
                ed.deselect()
                press_hotkey()
                failed = self.wait_event("enhance:failed", since)
                self.assertTrue(failed[1].startswith("Clipboard didn't change in 900ms."), failed[1])
                self.wait_run_over(since)
                owner.close()  # what the clipboard offers now is the program's
                self.assertEqual(sorted(Clipboard.types()), sorted(formats))
                for mime, data in formats.items():
                    self.assertEqual(Clipboard.get(mime), data, mime)
                self.assertNotIn(SENTINEL, Clipboard.text())
        self.assertEqual(len(self.mock.requests()), 0)
        ed.assert_text("no selection here")

    def test_copy_made_during_a_held_reply_wins(self):
        self.addCleanup(set_clipboard_text("before the press").close)
        ed = self.editor("draft to enhance")
        self.slow_run(ed)
        newer = set_clipboard_text("copied while waiting")
        self.addCleanup(newer.close)
        self.mock.open_gate("reply")
        self.wait_event("enhance:done")
        self.wait_run_over()
        self.assertEqual(Clipboard.text(), "copied while waiting")
        ed.assert_text("ENHANCED: draft to enhance")

    def test_focus_moved_during_a_held_reply_pastes_nothing(self):
        ed = self.editor("draft to enhance")
        ed.deselect()
        other = self.editor("the other window")
        other.deselect()
        self.slow_run(ed)
        other.focus()
        self.mock.open_gate("reply")
        # Not pasted: the run ends with its text on the clipboard, never as a paste.
        copied = self.wait_event("enhance:copied")
        self.assertEqual(copied[1], "ENHANCED: draft to enhance")
        self.assertEqual(self.notes.wait_for("Veltrik"), ("Veltrik", LEFT_ON_CLIPBOARD))
        self.wait_run_over()
        self.assertEqual(Clipboard.text(), "ENHANCED: draft to enhance")
        ed.deselect()  # the editors are read through the primary selection: one at a time
        self.assertEqual(other.text(), "the other window")
        self.assertEqual(ed.text(), "draft to enhance")


# Where a run's pill may show: the output below the editor's title, menu, first line and the
# pointer, above its bottom row (the editor's own changes during a run stay outside).
PILL_AREA = (1920, 930, 0, 120)


def diff_box(a, b, area=PILL_AREA):
    """The bounding box (w, h, x, y) of the pixels of `area` that differ between two screenshots,
    in screen coordinates, or None."""
    w, h, x0, y0 = area
    out = run("convert", a, b, "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", "-compose", "difference", "-composite",
              "-threshold", "0", "-trim", "-format", "%w %h %X %Y", "info:", check=False)
    w, h, x, y = out.split()[:4]
    # An image with no difference trims to a single pixel ("1 1 -1 -1" plus a warning).
    if w == "1" and h == "1" and x in ("+0", "-1") and y in ("+0", "-1"):
        return None
    return int(w), int(h), int(x) + x0, int(y) + y0


def crop(path, box):
    w, h, x, y = box
    return run("convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%#", "info:")


class Pill(SwayRun):
    def test_pill_is_a_layer_surface_that_leaves_the_focus_alone(self):
        ed = self.editor("pill draft")
        ed.select_all()
        sh("dunstctl", "close-all")  # the notification monitor's probe may still show
        before = scratch("before") + ".png"
        sh("grim", before)
        self.mock.queue({"echo": True, "gate": "reply"})
        press_hotkey()
        wait_until(lambda: len(self.mock.requests()) == 1, 20, what="request under way")
        wait_until(lambda: self.app.state()["progress_visible"], 10, what="pill shown")
        during = scratch("during") + ".png"

        def pill_drawn():
            sh("grim", during)
            return diff_box(before, during)
        box = wait_until(pill_drawn, 10, step=0.1, what="the pill on screen")
        shots = os.environ.get("VELTRIK_SHOT_DIR")
        if shots:
            try:  # the session's own user may not write into the build tree
                os.makedirs(shots, exist_ok=True)
                shutil.copy(during, os.path.join(shots, "sway-pill.png"))
            except OSError:
                pass
        # Not a window of the tree (a layer surface), and the editor kept the focus.
        self.assertEqual([w for w in windows() if w["pid"] == self.app.pid], [])
        self.assertEqual((focused() or {}).get("id"), ed.id)
        self.assertLess(box[0] * box[1], 1920 * 1080 // 4, f"the change on screen is a small pill, not {box}")
        self.mock.open_gate("reply")
        self.wait_run_over()
        wait_until(lambda: not self.app.state()["progress_visible"], 10, what="pill hidden")
        after = scratch("after") + ".png"

        def pill_gone():
            sh("grim", after)
            return crop(after, box) == crop(before, box)
        try:
            wait_until(pill_gone, 10, step=0.1, what="the pill's place as before the run")
        except AssertionError as e:
            raise AssertionError(f"{e}; pill at {box}, now differing from before at {diff_box(before, after)}") \
                from None
        ed.assert_text("ENHANCED: pill draft")


class SettingsPage(SwayRun):
    def compositor_line(self):
        return self.app.eval("settings", """
          const box = document.getElementById('hotkey-compositor');
          return box && !box.hidden ? document.getElementById('hotkey-compositor-line').textContent : null;""")

    def notice_shown(self):
        return self.app.eval("settings",
                             "return document.getElementById('wayland-banner').classList.contains('visible');")

    def test_no_notice_in_a_full_sway_session_and_the_recorder_shows_the_binding_line(self):
        # The line shows once the page has read the platform report: the notice is settled then.
        line = wait_until(self.compositor_line, 15, what="compositor line")
        self.assertEqual(line, "bindsym Ctrl+Alt+p exec veltrik --enhance")
        self.assertFalse(self.notice_shown())
        info = self.app.eval("settings", "const { invoke } = await import('/js/bridge.js'); "
                                         "return await invoke('platform_info', {});")
        self.assertIn("wayland", info)
        self.assertIn("keys=virtual-keyboard", info)

        path = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID, "hotkey.txt")
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        # Real keys through sway into the page.
        def changed():
            got = self.compositor_line()
            return got if got != "bindsym Ctrl+Alt+p exec veltrik --enhance" else None
        line = record_binding(self.app, BIN, "ctrl+shift+e", changed)
        self.assertEqual(line, "bindsym Ctrl+Shift+e exec veltrik --enhance")
        with open(path) as f:
            self.assertEqual(f.read(), "CommandOrControl+Shift+KeyE")


class XWaylandClipboard(SwayRun):
    """A compositor without data control: the program reaches the clipboard through XWayland's
    X11 CLIPBOARD. sway 1.7 (wlroots 0.15) bridges that to the Wayland clipboard only while an
    XWayland window has the keyboard focus (measured: with a native window focused, neither
    direction crosses), so runs work in XWayland windows; in a native one the copy never
    reaches the program, and the run fails without touching the editor."""
    env = {"VELTRIK_TEST_HIDE_GLOBALS": "zwlr_data_control_manager_v1,ext_data_control_manager_v1"}
    NOTICE = "[wayland] the compositor offers no data-control clipboard: using the X11 clipboard through XWayland"

    def failed_run(self, select):
        since = len(self.events())
        select()
        press_hotkey()
        failed = self.wait_event("enhance:failed", since)
        self.assertTrue(failed[1].startswith("Clipboard didn't change in 900ms."), failed[1])
        self.wait_run_over(since)

    def test_xwayland_editor_runs_and_restores_native_editor_left_alone(self):
        self.addCleanup(set_clipboard_text("earlier copy ✓").close)
        draft = "help me write a parser (no data control)"
        ed = self.editor(draft, "x11")
        done = self.run_once(ed.select_all)
        self.assertEqual(done[1], "ENHANCED: " + draft)
        ed.assert_text("ENHANCED: " + draft)
        # The editor fetched the reply through XWayland; the earlier copy is back on both sides.
        self.assertEqual(Clipboard.text(), "earlier copy ✓")
        self.assertEqual(x11_clipboard_text(), "earlier copy ✓")

        # Nothing selected: the run fails and puts back what the clipboard held.
        owner = self.owner({TEXT: "previous text ✓".encode(), "text/plain": "previous text ✓".encode()})
        wait_until(lambda: Clipboard.text() == "previous text ✓", 5, what="clipboard set")
        self.failed_run(ed.deselect)
        owner.close()  # what the clipboard offers now is the program's, through XWayland
        self.assertEqual(Clipboard.text(), "previous text ✓")
        ed.assert_text("ENHANCED: " + draft)
        ed.close()

        # The native editor's copy stays on the Wayland side, where the program cannot see it nor
        # put the earlier clipboard back over it: the run fails, the editor's text untouched.
        native = self.editor("a draft in a native window")
        self.failed_run(native.select_all)
        native.assert_text("a draft in a native window")
        self.assertEqual(Clipboard.text(), "a draft in a native window")

        info = self.app.eval("settings", "const { invoke } = await import('/js/bridge.js'); "
                                         "return await invoke('platform_info', {});")
        self.assertIn("clipboard=xwayland", info)
        self.assertEqual(self.app.output().count(self.NOTICE), 1, self.app.output()[-2000:])


class ReplyWriteFails(SwayRun):
    """The clipboard refuses the reply, as a real one can: the run ends at once with its word."""
    DRAFT = "draft whose reply cannot be written"
    env = {"VELTRIK_TEST_FAIL_CLIPBOARD_WRITE": "ENHANCED: " + DRAFT}

    def test_a_reply_that_cannot_be_put_on_the_clipboard_ends_the_run(self):
        self.addCleanup(set_clipboard_text("keep me ✓").close)
        ed = self.editor(self.DRAFT)
        ed.select_all()
        press_hotkey()
        failed = self.wait_event("enhance:failed")
        self.assertEqual(failed[1], REPLY_NOT_WRITTEN)
        self.assertEqual(self.notes.wait_for("Veltrik — error"), ("Veltrik — error", REPLY_NOT_WRITTEN))
        self.wait_run_over()
        wait_until(lambda: not self.app.state()["progress_visible"], 10, what="pill hidden")
        ed.assert_text(self.DRAFT)
        self.assertEqual(Clipboard.text(), "keep me ✓")


class SettingsPageWithoutVirtualKeyboard(SwayRun):
    env = {"VELTRIK_TEST_HIDE_GLOBALS": "zwp_virtual_keyboard_manager_v1"}

    def test_notice_when_the_virtual_keyboard_is_missing(self):
        wait_until(lambda: self.app.eval(
            "settings", "return document.getElementById('wayland-banner').classList.contains('visible');"),
            15, what="the Wayland notice")
        info = self.app.eval("settings", "const { invoke } = await import('/js/bridge.js'); "
                                         "return await invoke('platform_info', {});")
        self.assertNotIn("keys=virtual-keyboard", info)


class SessionServices(SwayRun):
    """What works as on X11: tray, notifications, single instance, --settings and --quit."""

    def test_tray_second_start_and_quit(self):
        self.assertTrue(self.panel.registration()["service"])
        self.assertFalse(self.app.state()["settings_visible"])
        start_again(BIN, "--settings")
        wait_until(lambda: self.app.state()["settings_visible"], 20, what="settings shown by a second start")
        start_again(BIN, "--quit")
        self.app.wait_exit(20)


@unittest.skipUnless(shutil.which("copyq"), "copyq is not installed")
class ClipboardManager(SwayRun):
    """CopyQ as a native Wayland client watches the clipboard under sway through data control;
    as an XWayland client it sees only copies made in XWayland windows."""

    def setUp(self):
        self.copyq = subprocess.Popen(["copyq"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, QT_QPA_PLATFORM="wayland"))
        self.addCleanup(self._end_copyq)
        wait_until(lambda: run("copyq", "eval", "1", check=False) == "1", 30, what="copyq server")
        sh("copyq", "config", "check_clipboard", "true")
        self._wait_until_copyq_records()
        super().setUp()

    def _end_copyq(self):
        end_copyq(self.copyq)

    def history(self):
        return copyq_history()

    def _wait_until_copyq_records(self):
        wait_until_copyq_records(lambda text: self.addCleanup(set_clipboard_text(text).close))

    def honours_the_hint(self):
        """Whether CopyQ leaves out a copy marked as a password manager's (then a newer plain copy
        shows it has looked at the marked one)."""
        marked = ClipboardOwner({TEXT: b"marked probe", "x-kde-passwordManagerHint": b"secret"})
        self.addCleanup(marked.close)
        self.addCleanup(set_clipboard_text("plain probe after the marked one").close)
        wait_until(lambda: "plain probe after the marked one" in self.history(), 10, what="copyq saw the probe")
        return "marked probe" not in self.history()

    def test_marker_never_reaches_the_history(self):
        if not self.honours_the_hint():
            self.skipTest("CopyQ under sway records copies marked x-kde-passwordManagerHint: no manager here "
                          "shows whether the marker is kept out")
        ed = self.editor("draft for the manager")
        self.run_once(ed.select_all)
        ed.assert_text("ENHANCED: draft for the manager")
        wait_until(lambda: "ENHANCED: draft for the manager" in self.history(), 10, what="copyq saw the run")
        self.assertNotIn(SENTINEL, self.history())


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
