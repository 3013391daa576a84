#!/usr/bin/env python3
"""The per-user installer under Wine, on the display desktop-run.sh gives it: a silent install
puts the programs, the Start-menu shortcut, the Run value and the Uninstall entry in place;
`wine wineboot` (a logon) starts Veltrik through the Run value; a silent uninstall ends it
and removes them all, leaving the user's settings unless asked to remove them.

The environment names VL_WINE_RUN (cmake/wine-run.sh), VL_SETUP (the installer) and
WINEPREFIX (set by desktop-run.sh)."""
import os
import subprocess
import time
import unittest

WINE_RUN = os.environ["VL_WINE_RUN"]
SETUP = os.environ["VL_SETUP"]
PREFIX = os.environ["WINEPREFIX"]
APP_ID = "app.veltrik.desktop.client"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrik"


def wine(*args):
    return subprocess.run([WINE_RUN] + list(args), capture_output=True, timeout=120)


def reg_value(key, name):
    """The value's data as `reg query` shows it, or None when the value is not there."""
    proc = wine("reg", "query", key, "/v", name)
    if proc.returncode != 0:
        return None
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[2]
    return None


def wait_for(what, check, seconds=60):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def veltrik_running():
    """Whether a veltrik.exe of this prefix runs (Wine shows the Windows command line)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().split(b"\0")[0]
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if cmd.lower().endswith(b"\\veltrik.exe") and b"WINEPREFIX=" + PREFIX.encode() in env:
            return True
    return False


class Installer(unittest.TestCase):
    def setUp(self):
        users = os.path.join(PREFIX, "drive_c", "users")
        [self.user] = [u for u in os.listdir(users) if u != "Public"] or ["?"]
        home = os.path.join(users, self.user)
        self.install_dir = os.path.join(home, "AppData", "Local", "Programs", "Veltrik")
        self.shortcut = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                     "Veltrik.lnk")
        self.config = os.path.join(home, "AppData", "Roaming", APP_ID)
        self.exe = "C:\\users\\%s\\AppData\\Local\\Programs\\Veltrik\\veltrik.exe" % self.user
        # A program left running by a failure would hold the display's wrapper up.
        self.addCleanup(lambda: veltrik_running() and subprocess.run(["wineserver", "-k"]))

    def install(self, *options):
        proc = wine(SETUP, "/S", *options)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def uninstall(self, *options):
        # The uninstaller starts a copy of itself from %TEMP% and returns at once.
        proc = wine(os.path.join(self.install_dir, "uninstall.exe"), "/S", *options)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        wait_for("the uninstaller to remove the programs", lambda: not os.path.exists(self.install_dir))

    def assertRemoved(self):
        self.assertFalse(veltrik_running())
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertIsNone(reg_value(RUN_KEY, "Veltrik"))
        self.assertIsNone(reg_value(UNINSTALL_KEY, "UninstallString"))

    def test_install_autostart_at_logon_and_uninstall_that_ends_it(self):
        self.install()
        self.assertEqual(sorted(os.listdir(self.install_dir)), ["uninstall.exe", "veltrik-enhance.exe", "veltrik.exe"])
        self.assertTrue(os.path.isfile(self.shortcut))
        self.assertEqual(reg_value(RUN_KEY, "Veltrik"), '"%s"' % self.exe)
        self.assertEqual(reg_value(UNINSTALL_KEY, "UninstallString"), '"%s"' % self.exe.replace("veltrik.exe",
                                                                                                  "uninstall.exe"))
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayName"), "Veltrik")

        self.assertFalse(veltrik_running())
        # What wineboot starts inherits its output: pipes would stay open while Veltrik runs.
        boot = subprocess.run([WINE_RUN, "wineboot"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.assertEqual(boot.returncode, 0)
        wait_for("Veltrik to start at logon", veltrik_running)

        os.makedirs(self.config, exist_ok=True)
        settings = os.path.join(self.config, "provider.conf")
        with open(settings, "w") as f:
            f.write("provider = hosted\n")
        self.uninstall()
        wait_for("Veltrik to end", lambda: not veltrik_running())
        self.assertRemoved()
        self.assertTrue(os.path.isfile(settings), "the user's settings are kept")

    def test_without_autostart_and_an_uninstall_that_removes_the_settings(self):
        self.install("/NOAUTOSTART")
        self.assertIsNone(reg_value(RUN_KEY, "Veltrik"))
        self.assertTrue(os.path.isfile(self.shortcut))
        os.makedirs(self.config, exist_ok=True)
        with open(os.path.join(self.config, "provider.conf"), "w") as f:
            f.write("provider = hosted\n")
        self.uninstall("/REMOVESETTINGS")
        self.assertRemoved()
        wait_for("the settings to go", lambda: not os.path.exists(self.config))


if __name__ == "__main__":
    unittest.main()
