"""The tray as a panel sees it: registration, menu, clicks, closing, Quit.

One program for the whole file (first start, no key), driven in order, the way a user
would: the steps build on each other.
"""
import time
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shellkit import (Panel, Program, Tray, active_window_name, dbus, remove_key, run, wait_until,  # noqa: E402
                      x_windows)

EXPECTED_MENU = [
    ("Settings…", []),
    ("Preset", ["Default", "Concise", "Verbose", "Code"]),
    ("separator", []),
    ("Quit", []),
]


def visible_windows():
    """Every visible window; a window vanishing mid-search makes xdotool fail, so retry."""
    for _ in range(20):
        p = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"], capture_output=True, text=True)
        if p.returncode == 0 or not p.stderr:
            return set(p.stdout.split())
        time.sleep(0.05)
    raise AssertionError("xdotool search kept failing: " + p.stderr)


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        remove_key()
        cls.panel = Panel()
        cls.program = Program()
        cls.reg = cls.panel.registration()
        cls.tray = Tray(cls.reg["service"])
        cls.program.wait_loaded()

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.panel.stop()

    def test_01_item_registers_with_its_own_bus_name(self):
        self.assertEqual(self.reg["service"], f"org.kde.StatusNotifierItem-{self.program.pid}-1")
        owner = dbus("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.GetNameOwner", f"('{self.reg['service']}',)")[0]
        self.assertEqual(owner, self.reg["sender"])
        props = self.tray.props()
        for name, value in [("Id", "main"), ("Category", "ApplicationStatus"), ("Status", "Active"),
                            ("ItemIsMenu", False), ("Title", ""), ("Menu", "/MenuBar")]:
            self.assertEqual(props[name], value, name)
        self.assertEqual(props["ToolTip"], ["", [], "", ""])
        sizes = [(w, h, px["bytes"]) for w, h, px in props["IconPixmap"]]
        self.assertIn((22, 22, 22 * 22 * 4), sizes)

    def test_02_first_start_without_key_shows_settings_focused(self):
        wait_until(lambda: self.program.state()["settings_focused"], what="settings focused")
        self.assertTrue(self.program.state()["settings_visible"])
        self.assertEqual(len(x_windows("Veltrik")), 1)
        self.assertEqual(active_window_name(), "Veltrik")

    def test_03_menu_layout_has_exact_labels_and_structure(self):
        root_id, root_props, children = self.tray.layout()
        self.assertEqual(root_id, 0)
        got = []
        ids = set()
        for mid, props, sub in children:
            ids.add(mid)
            self.assertNotIn("toggle-type", props)
            self.assertTrue(props.get("enabled", True))
            if props.get("type") == "separator":
                got.append(("separator", []))
                continue
            if sub:
                self.assertEqual(props.get("children-display"), "submenu")
            for sid, sprops, _ in sub:
                ids.add(sid)
                self.assertNotIn("toggle-type", sprops)
            got.append((props["label"], [s[1]["label"] for s in sub]))
        self.assertEqual(got, EXPECTED_MENU)
        self.assertEqual(len(ids), 8)
        self.assertEqual(self.tray.menu_props()["Version"], 3)
        self.assertEqual(self.tray.menu_props()["Status"], "normal")

    def test_04_preset_items_set_the_preset(self):
        self.assertEqual(self.program.state()["preset"], "default")
        for label, preset in [("Concise", "concise"), ("Code", "code"), ("Verbose", "verbose"),
                              ("Default", "default")]:
            self.tray.click(label)
            wait_until(lambda: self.program.state()["preset"] == preset, 20, what=f"preset {preset}")

    def test_05_closing_settings_hides_it_and_the_program_lives_on(self):
        self.program.eval("settings", "window.__marker = 'kept'; return null")
        wid = x_windows("Veltrik")[0]
        run("wmctrl", "-i", "-c", hex(wid))
        wait_until(lambda: not self.program.state()["settings_visible"], 20, what="settings hidden")
        self.assertEqual(x_windows("Veltrik"), [])
        self.assertTrue(self.program.alive())
        # The same window and page come back.
        self.tray.click("Settings…")
        wait_until(lambda: self.program.state()["settings_focused"], 20, what="settings focused again")
        self.assertEqual(x_windows("Veltrik"), [wid])
        self.assertEqual(self.program.eval("settings", "return window.__marker"), "kept")

    def test_06_activate_brings_settings_to_front_with_focus(self):
        other = subprocess.Popen(["xmessage", "-name", "other", "-title", "Other", "other window"])
        try:
            wait_until(lambda: x_windows("Other"), 20, what="other window")
            run("xdotool", "search", "--name", "^Other$", "windowactivate", "--sync")
            wait_until(lambda: active_window_name() == "Other", 20, what="other window active")
            self.assertFalse(self.program.state()["settings_focused"])
            self.tray.activate()
            wait_until(lambda: active_window_name() == "Veltrik", 20, what="settings active")
            self.assertTrue(self.program.state()["settings_focused"])
        finally:
            other.terminate()
            other.wait()

    def test_06a_context_menu_request_pops_our_own_menu_at_the_pointer(self):
        # For hosts that cannot render a dbusmenu themselves.
        run("xdotool", "mousemove", "700", "400")
        before = visible_windows()
        dbus("call", self.reg["service"], "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", "(700, 400)")
        # GTK may map helper windows of its own (a 10x10 one off-screen) before the menu:
        # wait for the window that opens at the pointer.
        def at_pointer():
            return [w for w in visible_windows() - before
                    if "Position: 70" in run("xdotool", "getwindowgeometry", w, check=False)]
        menu = wait_until(at_pointer, 20, what="a menu window at the pointer")
        run("xdotool", "key", "Escape")
        wait_until(lambda: not (set(menu) & visible_windows()), 20, what="menu closed")
        self.assertTrue(self.program.alive())

    def test_07_watcher_restart_brings_a_new_registration(self):
        type(self).panel.stop()
        type(self).panel = Panel()
        reg = self.panel.registration()
        self.assertEqual(reg["service"], self.reg["service"])

    def test_08_quit_ends_the_process_with_code_0(self):
        self.tray.click("Quit")
        self.assertEqual(self.program.wait_exit(10), 0)


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
