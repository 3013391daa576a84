"""The two windows as the window manager sees them, the progress page placing its own
window next to the cursor, and the page window operations, at scale 1 and 2."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shellkit import Program, active_window_name, remove_key, run, wait_until, x_windows, xprop  # noqa: E402

BRIDGE = "const b = await import('/js/bridge.js');"


def geometry(wid):
    info = run("xwininfo", "-id", str(wid))
    get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return {"w": get("Width"), "h": get("Height"), "depth": get("Depth")}


class WindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        remove_key()  # the settings window shows at start
        cls.program = Program()
        cls.program.wait_loaded()
        wait_until(lambda: cls.program.state()["settings_focused"], what="settings focused")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def test_settings_window_definition(self):
        [wid] = x_windows("Veltrik")
        g = geometry(wid)
        self.assertEqual((g["w"], g["h"]), (880, 640))
        self.assertIn("program specified minimum size: 720 by 520", xprop(wid, "WM_NORMAL_HINTS"))
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", xprop(wid, "_NET_WM_WINDOW_TYPE"))
        # Decorated: the window manager drew a frame around it.
        self.assertNotIn("= 0, 0, 0, 0", xprop(wid, "_NET_FRAME_EXTENTS"))

    def test_progress_page_places_and_shows_its_window_without_taking_focus(self):
        # The settings window has the focus first: another test's program may have taken it and left.
        [settings] = x_windows("Veltrik")
        run("xdotool", "windowactivate", "--sync", str(settings), check=False)
        wait_until(lambda: active_window_name() == "Veltrik", 20, what="settings window active")
        # As between two runs: the overlay is hidden when the run starts.
        self.program.eval("progress", BRIDGE + "await b.currentWindow().hide(); return null")
        run("xdotool", "mousemove", "500", "300")
        self.program.emit("enhance:started", None)
        try:
            wait_until(lambda: self.program.state()["progress_visible"], 20, what="overlay shown")
        except AssertionError:
            # Name the usual cause: WebKit runs no animation frames in a view whose window is hidden.
            frames = self.program.eval("progress", """
              return await Promise.race([new Promise((r) => requestAnimationFrame(() => r('runs'))),
                                         new Promise((r) => setTimeout(() => r('never runs'), 1000))])""")
            self.fail(f"the progress page did not show its window; requestAnimationFrame in the hidden page {frames}")
        [wid] = wait_until(lambda: x_windows("Veltrik Progress"), 20, what="overlay mapped")
        st = wait_until(lambda: (lambda s: s if s["progress_x"] == 512 else None)(self.program.state()), 20,
                        what="overlay next to the cursor")
        self.assertEqual(st["progress_y"], 320)
        self.assertFalse(st["progress_focused"])
        self.assertEqual(active_window_name(), "Veltrik")
        state = xprop(wid, "_NET_WM_STATE")
        for flag in ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"]:
            self.assertIn(flag, state)
        # On every workspace: openbox records "sticky" as desktop 0xFFFFFFFF.
        self.assertIn("= 4294967295", xprop(wid, "_NET_WM_DESKTOP"))
        self.assertIn("_NET_WM_WINDOW_TYPE_NOTIFICATION", xprop(wid, "_NET_WM_WINDOW_TYPE"))
        g = geometry(wid)
        self.assertEqual(g["depth"], 32)  # RGBA visual for the transparent corners
        self.assertEqual((g["w"], g["h"]), (st["progress_w"], st["progress_h"]))
        # "done" turns the pill green and the page hides its window 1.5 s later.
        self.program.emit("enhance:done", "result")
        wait_until(lambda: not self.program.state()["progress_visible"], 20, what="overlay hidden")

    def test_page_window_operations_act_on_the_senders_window(self):
        js = BRIDGE + """
          const w = b.currentWindow();
          await w.setSize(300, 40);
          await w.setPosition(100, 200);
          const outer = await w.outerSize();
          await w.show();
          return outer;"""
        self.assertEqual(self.program.eval("progress", js), {"width": 300, "height": 40})
        geometry_now = lambda: (lambda s: (s["progress_visible"], s["progress_x"], s["progress_y"],  # noqa: E731
                                          s["progress_w"], s["progress_h"]))(self.program.state())
        wait_until(lambda: geometry_now() == (True, 100, 200, 300, 40), 20, what="overlay moved and resized")
        [wid] = x_windows("Veltrik Progress")
        self.assertEqual(geometry(wid)["w"], 300)
        self.assertIn("program specified maximum size: 300 by 40", xprop(wid, "WM_NORMAL_HINTS"))
        self.assertTrue(self.program.state()["settings_visible"])  # the other window is untouched
        self.program.eval("progress", BRIDGE + "await b.currentWindow().hide(); return null")
        self.assertFalse(self.program.state()["progress_visible"])
        for bad in ["{width: 'x', height: 1}", "{width: 0, height: 10}", "{}"]:
            with self.subTest(args=bad):
                err = self.program.eval("progress", f"""
                  try {{ await window.webkit.messageHandlers.veltrik.postMessage(JSON.stringify(
                          {{kind: 'window', op: 'set_size', args: {bad}}})); return 'resolved'; }}
                  catch (e) {{ return e.message; }}""")
                self.assertNotEqual(err, "resolved")

    def test_overlay_look_follows_the_compositing_manager(self):
        html_class = "return document.documentElement.className"
        self.assertEqual(self.program.eval("progress", html_class), "opaque")
        comp = subprocess.Popen(["xcompmgr"])
        try:
            wait_until(lambda: self.program.eval("progress", html_class) == "", 20, what="transparent look")
        finally:
            comp.terminate()
            comp.wait()
        wait_until(lambda: self.program.eval("progress", html_class) == "opaque", 20, what="opaque look again")

    def test_cursor_bounds_and_outer_size_in_physical_pixels(self):
        cases = [  # GDK_SCALE, physical cursor, expected bounds, expected outer size of a 300×40 window
            ("1", (640, 360), {"x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 1,
                                "cursor_x": 640, "cursor_y": 360}, {"width": 300, "height": 40}),
            ("2", (640, 360), {"x": 0, "y": 0, "width": 960, "height": 540, "scale": 2,
                                "cursor_x": 320, "cursor_y": 180}, {"width": 600, "height": 80}),
        ]
        for scale, (cx, cy), bounds, outer in cases:
            with self.subTest(scale=scale):
                p = Program(env={"GDK_SCALE": scale})
                try:
                    p.wait_loaded()
                    run("xdotool", "mousemove", str(cx), str(cy))
                    # Replies cross WebKit as plain objects whose member order is not kept.
                    got = p.eval("progress", BRIDGE + "return {...await b.invoke('get_cursor_screen_bounds')}")
                    self.assertEqual(got, bounds)
                    got = p.eval("progress", BRIDGE + """
                      const w = b.currentWindow(); await w.setSize(300, 40); return await w.outerSize();""")
                    self.assertEqual(got, outer)
                finally:
                    p.stop()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
