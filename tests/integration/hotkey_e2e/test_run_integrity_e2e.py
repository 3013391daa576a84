"""What a run must never do to the user's data: overwrite a newer copy, paste into another
window, or leave its marker in a clipboard manager's history."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk import (Clipboard, Editor, Notifications, copyq_history, end_copyq, press_hotkey,  # noqa: E402
                  set_clipboard_text, set_layout, sh, wait_until_copyq_records)
from mockctl import MockApi  # noqa: E402
from shellkit import run, wait_until  # noqa: E402
from test_hotkey_e2e import RECORD_EVENTS, close_settings, launch  # noqa: E402

SENTINEL = "__VL_SENTINEL_a3f9c2e4__"
LEFT_ON_CLIPBOARD = "The enhanced prompt is on the clipboard: the window you started in no longer has the focus."


class ProgramRun(unittest.TestCase):
    """The program against an echoing mock, notifications recorded, no window shown."""

    def setUp(self):
        set_layout("us")
        self.mock = MockApi(echo=True)
        self.addCleanup(self.mock.stop)
        self.notes = Notifications()
        self.addCleanup(self.notes.close)
        self.app = launch(self, self.mock)
        self.app.eval("progress", RECORD_EVENTS)
        close_settings(self.app)


class RunIntegrity(ProgramRun):
    def editor(self, text):
        ed = Editor(text)
        self.addCleanup(ed.close)
        return ed

    def events(self):
        return self.app.eval("progress", "return window.__vlEvents;")

    def wait_event(self, name):
        return wait_until(lambda: [e for e in self.events() if e[0] == name], 30, what=name)[-1]

    def wait_run_over(self):
        wait_until(lambda: [e for e in self.events() if e[0] in ("enhance:done", "enhance:copied", "enhance:failed")],
                   30, what="run end")
        wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")

    def slow_run(self, ed, reply):
        """Starts a run whose reply waits until the test opens the gate."""
        self.mock.queue(dict(reply, gate="reply"))
        ed.select_all()
        press_hotkey()
        wait_until(lambda: len(self.mock.requests()) == 1, 20, what="request under way")

    def test_copy_made_during_a_slow_reply_survives(self):
        for outcome, reply in (("failed", {"status": 529, "body": {"type": "error", "error": {
                "type": "overloaded_error", "message": "Overloaded"}}}), ("done", {"echo": True})):
            with self.subTest(outcome=outcome):
                self.mock.reset()
                set_clipboard_text("before the press")
                ed = self.editor("draft to enhance")
                before = len(self.mock.requests())
                self.mock.queue(dict(reply, gate="reply-" + outcome))
                ed.select_all()
                press_hotkey()
                wait_until(lambda: len(self.mock.requests()) == before + 1, 20, what="request under way")
                set_clipboard_text("copied while waiting")
                self.mock.open_gate("reply-" + outcome)
                self.wait_event("enhance:" + outcome)
                self.wait_run_over()
                self.assertEqual(Clipboard.text(), "copied while waiting")
                if outcome == "done":
                    self.assertEqual(ed.text(), "ENHANCED: draft to enhance")
                ed.close()

    def test_focus_moved_during_a_slow_reply_pastes_nothing(self):
        # The editors are read through PRIMARY: only one may hold a selection at a time.
        ed = self.editor("draft to enhance")
        ed.deselect()
        other = self.editor("the other window")
        other.deselect()
        self.slow_run(ed, {"echo": True})
        other.focus()
        self.mock.open_gate("reply")
        kept = self.wait_event("enhance:copied")
        self.assertEqual(kept[1], "ENHANCED: draft to enhance")
        self.assertEqual(self.notes.wait_for("Veltrik"), ("Veltrik", LEFT_ON_CLIPBOARD))
        self.wait_run_over()
        self.assertEqual(Clipboard.text(), "ENHANCED: draft to enhance")
        ed.deselect()
        self.assertEqual(other.text(), "the other window")
        other.deselect()
        self.assertEqual(ed.text(), "draft to enhance")


def pixel_signature(path):
    return run("identify", "-format", "%#", path)


class BigImageOnTheClipboard(ProgramRun):
    """A 3840x2160 image owned by a GTK program, offered in every format GTK converts to."""

    def setUp(self):
        super().setUp()
        self.image = os.path.join(os.environ.get("VL_SESSION_DIR", "/tmp"), "screenshot-4k.png")
        # 8 bits a channel, as GTK holds it, so the pixels can be compared exactly.
        sh("convert", "-size", "3840x2160", "-seed", "7", "plasma:fractal", "-depth", "8", "PNG24:" + self.image)

    def own_image(self):
        owner = subprocess.Popen([os.environ["X11_SERVICES_TEST"], "--serve-image", self.image],
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: owner.poll() is None and (owner.terminate(), owner.wait(10)))
        self.assertEqual(owner.stdout.readline().strip(), "ready")
        return owner

    def run_once(self, ed, select):
        before = len(self.app.eval("progress", "return window.__vlEvents;"))
        n = len(self.mock.requests())
        select()
        press_hotkey()
        pressed = time.time()
        ends = wait_until(lambda: [e for e in self.app.eval("progress", "return window.__vlEvents;")[before:]
                                   if e[0] in ("enhance:done", "enhance:failed")], 60, what="run end")
        wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")
        reqs = self.mock.requests()[n:]
        if reqs:  # reported, never asserted: bench/ measures it properly
            print(f"\npress -> request with a 4K image on the clipboard: {(reqs[0]['time'] - pressed) * 1000:.0f} ms",
                  file=sys.stderr)
        return ends[0], reqs

    def test_selection_replaced_then_image_back_after_a_failed_run(self):
        ed = Editor("draft over a big image")
        self.addCleanup(ed.close)
        self.own_image()
        end, reqs = self.run_once(ed, ed.select_all)
        self.assertEqual(end[0], "enhance:done")
        self.assertEqual(ed.text(), "ENHANCED: draft over a big image")
        self.assertEqual(len(reqs), 1)

        owner = self.own_image()
        end, reqs = self.run_once(ed, ed.deselect)
        self.assertEqual(end[0], "enhance:failed")
        owner.terminate()
        owner.wait(10)  # what the clipboard offers now is ours
        back = os.path.join(os.environ.get("VL_SESSION_DIR", "/tmp"), "back.png")
        with open(back, "wb") as f:
            f.write(Clipboard.get("image/png"))
        self.assertEqual(pixel_signature(back), pixel_signature(self.image))
        self.assertIn("image/bmp", Clipboard.targets())  # still offered in the owner's other forms


@unittest.skipUnless(shutil.which("copyq"), "copyq is not installed")
class ClipboardManager(unittest.TestCase):
    def setUp(self):
        set_layout("us")
        self.mock = MockApi(echo=True)
        self.addCleanup(self.mock.stop)
        self.copyq = subprocess.Popen(["copyq"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
        self.addCleanup(self._end_copyq)
        wait_until(lambda: run("copyq", "eval", "1", check=False) == "1", 30, what="copyq server")
        sh("copyq", "config", "check_clipboard", "true")
        wait_until(self._monitor_started, 30, what="copyq's clipboard monitor process")
        self._wait_until_copyq_records()
        self.app = launch(self, self.mock)
        self.app.eval("progress", RECORD_EVENTS)
        close_settings(self.app)

    def _monitor_started(self):
        out = run("ps", "-o", "args=", "--ppid", str(self.copyq.pid), check=False)
        return "monitorClipboard" in out

    def _wait_until_copyq_records(self):
        wait_until_copyq_records(set_clipboard_text)

    def _end_copyq(self):
        end_copyq(self.copyq)

    def history(self):
        return copyq_history()

    def test_marker_never_reaches_the_history(self):
        ed = Editor("draft for the manager")
        self.addCleanup(ed.close)
        ed.select_all()
        press_hotkey()
        wait_until(lambda: [e for e in self.app.eval("progress", "return window.__vlEvents;")
                            if e[0] == "enhance:done"], 30, what="run end")
        wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")
        self.assertEqual(ed.text(), "ENHANCED: draft for the manager")
        # The enhanced text reaches the history: the manager saw the whole run.
        wait_until(lambda: "ENHANCED: draft for the manager" in self.history(), 10, what="copyq saw the run")
        self.assertNotIn(SENTINEL, self.history())


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
