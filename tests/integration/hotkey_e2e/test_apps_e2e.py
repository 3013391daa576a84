"""One hotkey run in each kind of application people write in: the selection is replaced."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from apps import Chromium, Featherpad, Mousepad, Xfce4Terminal  # noqa: E402
from desk import Notifications, press_hotkey, set_layout, wait_until  # noqa: E402
from mockctl import MockApi  # noqa: E402
from test_hotkey_e2e import RECORD_EVENTS, close_settings, launch  # noqa: E402

class ClassScope:
    """Lets launch() register the program's end for the whole class."""

    def __init__(self, cls):
        self.cls = cls

    def addCleanup(self, fn, *a):
        self.cls.addClassCleanup(fn, *a)


APPS = [
    ("mousepad", Mousepad),
    ("chromium textarea", lambda draft: Chromium(draft, "textarea")),
    ("chromium contenteditable", lambda draft: Chromium(draft, "contenteditable")),
    ("featherpad", Featherpad),
    ("xfce4-terminal", Xfce4Terminal),
]


class SelectionReplacedInEveryApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_layout("us")
        cls.mock = MockApi(echo=True)
        cls.addClassCleanup(cls.mock.stop)
        cls.notes = Notifications()
        cls.addClassCleanup(cls.notes.close)
        cls.app = launch(ClassScope(cls), cls.mock)
        cls.app.eval("progress", RECORD_EVENTS)
        close_settings(cls.app)

    def run_in(self, make):
        draft = "draft for the enhancer"
        target = make(draft)
        self.addCleanup(target.close)
        before = len(self.app.eval("progress", "return window.__vlEvents;"))
        target.select()
        press_hotkey()
        ends = wait_until(lambda: [e for e in self.app.eval("progress", "return window.__vlEvents;")[before:]
                                   if e[0] in ("enhance:done", "enhance:failed")], 30, what="run end")
        self.assertEqual(ends[0][0], "enhance:done", ends)
        wait_until(lambda: not self.app.state()["enhance_running"], 10, what="run over")
        self.assertEqual(target.text(), "ENHANCED: " + draft, self.app.output()[-4000:])
        return target

    def test_apps(self):
        for name, make in APPS:
            with self.subTest(app=name):
                target = self.run_in(make)
                if isinstance(target, Xfce4Terminal):
                    self.assertFalse(target.interrupted(), "the program got SIGINT")
                target.close()  # the next application starts with this one gone


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
