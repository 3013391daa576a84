"""One program per session: later starts reach the first one (settings, enhance, quit);
the command line's own answers; no tray host at all."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shellkit import Panel, Program, Tray, remove_key, wait_until, write_key, x_windows  # noqa: E402

SINGLE = {"VELTRIK_TEST_SINGLE_INSTANCE": "1"}
BRIDGE = "const b = await import('/js/bridge.js');"


def start_again(binary, *args, env=None):
    return subprocess.run([binary, *args], env=dict(os.environ, **(env or {})), capture_output=True, text=True,
                          timeout=30)


class InstanceTest(unittest.TestCase):
    def setUp(self):
        write_key()
        self.panel = Panel()

    def tearDown(self):
        self.panel.stop()
        remove_key()

    def test_later_starts_show_settings_start_a_run_and_quit(self):
        program = Program(env=SINGLE)
        binary = os.environ["VELTRIK_TEST_BIN"]
        try:
            self.panel.registration()
            program.wait_loaded()
            self.assertFalse(program.state()["settings_visible"])
            for args in [(), ("--settings",)]:
                with self.subTest(args=args):
                    program.eval("settings", BRIDGE + "return await b.currentWindow().hide();")
                    wait_until(lambda: not program.state()["settings_visible"], what="settings hidden")
                    p = start_again(binary, *args, env=SINGLE)
                    self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "", ""))
                    wait_until(lambda: program.state()["settings_visible"], 30, what="settings shown by the second start")
                    wait_until(lambda: program.state()["settings_focused"], 30, what="settings focused by the second start")

            program.eval("settings", BRIDGE + """
                window.__runs = [];
                await b.listen('enhance:started', () => window.__runs.push('started'));
                return null;""")
            self.assertEqual(start_again(binary, "--enhance", env=SINGLE).returncode, 0)
            wait_until(lambda: program.eval("settings", "return window.__runs;") == ["started"], what="a hotkey run")

            self.assertEqual(start_again(binary, "--quit", env=SINGLE).returncode, 0)
            self.assertEqual(program.wait_exit(20), 0)
        finally:
            program.stop()

    def test_release_binary_second_start_shows_the_window_and_quit_ends_it(self):
        binary = os.environ["VELTRIK_BIN"]
        program = Program(binary=binary)
        try:
            Tray(self.panel.registration()["service"])
            self.assertEqual(x_windows("Veltrik"), [])
            self.assertEqual(start_again(binary, "--settings").returncode, 0)
            wait_until(lambda: x_windows("Veltrik"), what="the first program's settings window")
            self.assertEqual(start_again(binary, "--quit").returncode, 0)
            self.assertEqual(program.wait_exit(20), 0)
        finally:
            program.stop()


class CommandLineTest(unittest.TestCase):
    def test_answers_without_a_running_program(self):
        binary = os.environ["VELTRIK_BIN"]
        cases = [
            (("--bogus",), 2, "", "veltrik: unknown option '--bogus' (see veltrik --help)\n"),
            (("--version",), 0, "veltrik 0.1.0\n", ""),
            (("--quit",), 0, "", "veltrik: not running; nothing to quit\n"),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                p = start_again(binary, *args)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (code, out, err))
        p = start_again(binary, "--help")
        self.assertEqual(p.returncode, 0)
        for option in ["--settings", "--enhance", "--quit", "--help", "--version"]:
            self.assertIn(option, p.stdout)

    def test_the_command_loads_neither_gtk_nor_webkit(self):
        """`veltrik --enhance` from a compositor binding starts this file for every press; the
        desktop program with its toolkits is started only when no instance runs."""
        dynamic = subprocess.run(["readelf", "-d", os.environ["VELTRIK_BIN"]], capture_output=True, text=True,
                                 check=True).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertIn("libgio-2.0.so.0", needed)
        self.assertEqual([lib for lib in needed if "gtk" in lib or "webkit" in lib or "gdk" in lib], [])


class NoTrayHostTest(unittest.TestCase):
    def tearDown(self):
        remove_key()

    def test_one_line_and_the_settings_window_even_with_a_key(self):
        write_key()
        program = Program()
        try:
            program.wait_loaded()
            wait_until(lambda: program.state()["settings_visible"], what="settings window shown")
            lines = [l for l in program.output().splitlines() if "no system tray" in l]
            self.assertEqual(lines, ["[tray] no system tray (no StatusNotifierItem host, no XEmbed tray): "
                                     "showing the settings window"])
        finally:
            program.stop()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
