"""Modifiers held on a keyboard that is not the XTest device. The program and the editor run
inside a nested Xephyr server; the keys come from the outer server, so inside they arrive
from Xephyr's own keyboard, which XTest releases cannot lift."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk import Editor, sh  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import run, wait_until  # noqa: E402
from test_apps_e2e import ClassScope  # noqa: E402
from test_hotkey_e2e import RECORD_EVENTS, close_settings, launch  # noqa: E402


def outer(*argv):
    return subprocess.run(argv, env=dict(os.environ, DISPLAY=OUTER), capture_output=True, text=True, timeout=30)


OUTER = os.environ.get("DISPLAY", "")


@unittest.skipUnless(shutil.which("Xephyr"), "Xephyr is not installed")
class HeldModifiersOnARealKeyboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r, w = os.pipe()
        cls.xephyr = subprocess.Popen(["Xephyr", "-displayfd", str(w), "-screen", "1280x800", "-nolisten", "tcp",
                                       "-title", "vl-nested"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            num = f.readline().strip()
        if not num:
            cls.xephyr.kill()
            raise AssertionError("Xephyr did not start")
        os.environ["DISPLAY"] = ":" + num
        cls.wm = None
        # Registered first, so it runs last: the program and the editor end before their server.
        cls.addClassCleanup(cls._end_nested)
        cls.wm = subprocess.Popen(["openbox", "--config-file", "/dev/null"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        wait_until(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), 20,
                   what="openbox inside Xephyr")
        sh("setxkbmap", "-layout", "us")
        cls.window = wait_until(lambda: outer("xdotool", "search", "--name", "vl-nested").stdout.split()[:1], 20,
                                what="Xephyr window")[0]
        cls.mock = MockApi(echo=True)
        cls.addClassCleanup(cls.mock.stop)
        cls.app = launch(ClassScope(cls), cls.mock)
        cls.app.eval("progress", RECORD_EVENTS)
        close_settings(cls.app)

    @classmethod
    def _end_nested(cls):
        for p in (cls.wm, cls.xephyr):
            if p and p.poll() is None:
                p.terminate()
                p.wait(10)
        os.environ["DISPLAY"] = OUTER

    def test_hotkey_held_600ms_with_either_hand(self):
        for hand, mods in (("left", ["Control_L", "Alt_L"]), ("right", ["Control_R", "Alt_R"])):
            with self.subTest(hand=hand):
                ed = Editor(f"{hand} hand draft")
                try:
                    before = len(self.app.eval("progress", "return window.__vlEvents;"))
                    ed.select_all()
                    outer("xdotool", "windowactivate", "--sync", self.window)
                    outer("xdotool", "keydown", *mods, "p")
                    time.sleep(0.6)  # the user keeps the keys down
                    outer("xdotool", "keyup", "p", *reversed(mods))
                    ends = wait_until(lambda: [e for e in self.app.eval("progress", "return window.__vlEvents;")[before:]
                                               if e[0] in ("enhance:done", "enhance:failed")], 30, what="run end")
                    self.assertEqual(ends[0][0], "enhance:done", ends)
                    wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")
                    self.assertEqual(ed.text(), f"ENHANCED: {hand} hand draft")
                finally:
                    ed.close()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
