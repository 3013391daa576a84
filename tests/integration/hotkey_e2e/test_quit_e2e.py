"""Quitting while a run waits for a slow reply: the program ends with code 0, the run's
marker is never left behind, and a clipboard manager in the session keeps what the
clipboard held before the press."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk import Clipboard, Editor, owner_window, press_hotkey, set_clipboard_text, set_layout  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import Panel, Tray, wait_until, write_key  # noqa: E402
from test_hotkey_e2e import close_settings, launch  # noqa: E402

SENTINEL = "__VL_SENTINEL_a3f9c2e4__"
MARKER_TARGET = "application/x-veltrik-marker"
SINGLE = {"VELTRIK_TEST_SINGLE_INSTANCE": "1"}
MANAGER = "lxclipboard"


class ClipboardManager:
    """The session's clipboard manager, ready once it owns CLIPBOARD_MANAGER."""

    def __init__(self):
        self.proc = subprocess.Popen([MANAGER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: owner_window("CLIPBOARD_MANAGER"), 30, what="a clipboard manager")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def quit_by_signal(number):
    return lambda test, app: app.proc.send_signal(number)


def quit_from_the_tray(test, app):
    test.tray.click("Quit")


def quit_from_the_command_line(test, app):
    p = subprocess.run([os.environ["VELTRIK_TEST_BIN"], "--quit"], env=dict(os.environ, **SINGLE),
                       capture_output=True, text=True, timeout=30)
    test.assertEqual((p.returncode, p.stderr), (0, ""))


# (name, how the quit is asked for, environment of the program)
WAYS = [
    ("SIGTERM", quit_by_signal(signal.SIGTERM), {}),
    ("SIGINT", quit_by_signal(signal.SIGINT), {}),
    ("tray Quit", quit_from_the_tray, {}),
    ("veltrik --quit", quit_from_the_command_line, SINGLE),
]


class QuitDuringASlowReply(unittest.TestCase):
    def setUp(self):
        set_layout("us")
        self.manager = ClipboardManager()
        self.addCleanup(self.manager.close)
        self.mock = MockApi(echo=True)
        self.addCleanup(self.mock.stop)
        # A panel for the tray item, started before each program so that it registers there.
        self.panel = Panel()
        self.addCleanup(self.panel.stop)

    def start_run(self, env):
        # With a key stored no settings window opens at start, so nothing has to be closed first.
        write_key()
        app = launch(self, self.mock, **env)
        self.tray = Tray(self.panel.registration()["service"])
        close_settings(app)
        set_clipboard_text("copied before the press")
        ed = Editor("draft to enhance")
        self.addCleanup(ed.close)
        before = len(self.mock.requests())
        self.mock.queue({"echo": True, "gate": "never"})
        ed.select_all()
        press_hotkey()
        wait_until(lambda: len(self.mock.requests()) == before + 1, 20, what="request under way")
        wait_until(lambda: app.state()["enhance_running"], 5, what="run under way")
        return app, ed

    def test_quit_ends_the_run_and_keeps_the_clipboard(self):
        for name, ask, env in WAYS:
            with self.subTest(way=name):
                app, ed = self.start_run(env)
                asked = time.monotonic()
                ask(self, app)
                code = app.wait_exit(30)
                # Reported, never asserted: a loaded machine may take longer.
                print(f"\n{name} during a slow reply -> exit {code} after {time.monotonic() - asked:.2f} s",
                      file=sys.stderr)
                self.assertEqual(code, 0, app.output())
                # The program is gone: what the clipboard offers now is the manager's copy.
                wait_until(lambda: Clipboard.text() == "copied before the press", 10,
                           what="the clipboard from before the press")
                self.assertNotIn(MARKER_TARGET, Clipboard.targets())
                self.assertNotEqual(Clipboard.text(), SENTINEL)
                self.assertEqual(ed.text(), "draft to enhance")  # nothing was pasted
                ed.close()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
