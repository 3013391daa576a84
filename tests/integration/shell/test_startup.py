"""How the program starts: with and without a key, without a display, without a panel,
and the release binary (no control socket) ending through the tray's Quit."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shellkit import Panel, Program, Tray, remove_key, wait_until, write_key, x_windows  # noqa: E402


class StartupTest(unittest.TestCase):
    def tearDown(self):
        remove_key()

    def test_key_present_at_start_keeps_the_settings_window_hidden(self):
        write_key()
        panel = Panel()
        program = Program()
        try:
            panel.registration()
            program.wait_loaded()
            # The control socket answers only after the setup step, which is where the
            # window would have been shown.
            st = program.state()
            self.assertFalse(st["settings_visible"])
            self.assertEqual(x_windows("Veltrik"), [])
            self.assertEqual(st["preset"], "default")
        finally:
            program.stop()
            panel.stop()

    def test_no_usable_display_is_one_clear_line_and_exit_1(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XDG_SESSION_TYPE", None)
        for display in [None, ":987"]:
            with self.subTest(display=display):
                if display is None:
                    env.pop("DISPLAY", None)
                else:
                    env["DISPLAY"] = display
                p = subprocess.run([os.environ["VELTRIK_TEST_BIN"]], env=env, capture_output=True, text=True,
                                   timeout=30)
                self.assertEqual(p.returncode, 1)
                lines = p.stderr.strip().splitlines()
                self.assertEqual(lines, ["veltrik: no graphical session found (neither X11 nor Wayland) — start Veltrik "
                                         "inside a desktop session"])

    def test_without_a_panel_it_falls_back_then_registers_when_one_appears(self):
        write_key()
        program = Program()
        panel = None
        try:
            program.wait_loaded()
            st = program.state()
            self.assertEqual(st["tray"], "xembed")
            self.assertFalse(st["tray_registered"])
            panel = Panel()
            reg = panel.registration()
            self.assertEqual(reg["service"], f"org.kde.StatusNotifierItem-{program.pid}-1")
            wait_until(lambda: program.state()["tray"] == "sni" and program.state()["tray_registered"], 20,
                       what="tray switched to the StatusNotifierItem")
        finally:
            program.stop()
            if panel:
                panel.stop()

    def test_release_binary_has_no_control_socket_and_quits_with_0(self):
        write_key()
        panel = Panel()
        program = Program(binary=os.environ["VELTRIK_BIN"])
        try:
            # The item registers after the setup step, which is where a test build opens
            # its socket.
            tray = Tray(panel.registration()["service"])
            self.assertFalse(os.path.exists(program.sock_path))
            tray.click("Quit")
            self.assertEqual(program.wait_exit(10), 0)
        finally:
            program.stop()
            panel.stop()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
