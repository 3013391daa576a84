"""The .deb as a user gets it: what it holds, what the Debian checkers say, and the
installed program (nothing from the build tree) in a headless desktop."""
import glob
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ["VL_SHELLKIT"])
from shellkit import SESSION, Panel, Program, Tray, remove_key, wait_until, write_key, x_windows  # noqa: E402

APP_ID = "app.veltrik.desktop.client"


def sh(*argv):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=500)
    return p.returncode, p.stdout + p.stderr


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out_dir = os.path.join(SESSION, "cpack")
        rc, out = sh(os.environ["VL_CPACK"], "--config", os.environ["VL_CPACK_CONFIG"], "-G", "DEB", "-B", out_dir)
        assert rc == 0, out
        (cls.deb,) = glob.glob(os.path.join(out_dir, "veltrik_*.deb"))
        cls.root = os.path.join(SESSION, "root")
        rc, out = sh("dpkg-deb", "-x", cls.deb, cls.root)
        assert rc == 0, out

    def path(self, rel):
        return os.path.join(self.root, rel.lstrip("/"))

    def test_contents(self):
        self.assertEqual(sorted(os.listdir(self.path("/usr/bin"))), ["veltrik", "veltrik-enhance"])
        # /usr/bin/veltrik is the launcher; the program it starts lives here.
        self.assertEqual(os.listdir(self.path("/usr/libexec/veltrik")), ["veltrik"])
        for rel in [f"/usr/share/applications/{APP_ID}.desktop", f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
                    f"/etc/xdg/autostart/{APP_ID}.desktop", f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                    f"/usr/share/icons/hicolor/48x48/apps/{APP_ID}.png", "/usr/share/man/man1/veltrik.1.gz",
                    "/usr/share/man/man1/veltrik-enhance.1.gz", "/usr/share/doc/veltrik/copyright"]:
            self.assertTrue(os.path.isfile(self.path(rel)), rel)
        rc, depends = sh("dpkg-deb", "-f", self.deb, "Depends")
        # Computed from what the binaries link.
        for lib in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4", "libxtst6"]:
            self.assertIn(lib, depends)

    def test_service_package(self):
        (deb,) = glob.glob(os.path.join(os.path.dirname(self.deb), "veltrik-server_*.deb"))
        root = os.path.join(SESSION, "server-root")
        rc, out = sh("dpkg-deb", "-x", deb, root)
        self.assertEqual(rc, 0, out)
        for rel in ["/usr/bin/veltrik-server", "/lib/systemd/system/veltrik-server.service",
                    "/usr/share/man/man1/veltrik-server.1.gz", "/usr/share/doc/veltrik-server/copyright",
                    "/usr/share/doc/veltrik-server/changelog.gz"]:
            self.assertTrue(os.path.isfile(os.path.join(root, rel.lstrip("/"))), rel)
        with open(os.path.join(root, "lib/systemd/system/veltrik-server.service")) as f:
            unit = f.read()
        for line in ["DynamicUser=yes", "NoNewPrivileges=yes", "ProtectSystem=strict",
                     "LoadCredential=anthropic-key:/etc/veltrik-server/anthropic-key"]:
            self.assertIn(line + "\n", unit)
        rc, depends = sh("dpkg-deb", "-f", deb, "Depends")
        for lib in ["libssl3", "libhiredis0.14"]:
            self.assertIn(lib, depends)
        self.assertNotIn("webkit", depends)
        rc, out = sh("lintian", "--fail-on", "error,warning", deb)
        self.assertEqual(rc, 0, out)

    def test_debian_checkers_pass(self):
        checks = [
            ("lintian", "--fail-on", "error,warning", self.deb),
            ("appstreamcli", "validate", "--no-net", self.path(f"/usr/share/metainfo/{APP_ID}.metainfo.xml")),
            ("desktop-file-validate", self.path(f"/usr/share/applications/{APP_ID}.desktop")),
            ("desktop-file-validate", self.path(f"/etc/xdg/autostart/{APP_ID}.desktop")),
        ]
        for argv in checks:
            with self.subTest(check=argv[0]):
                rc, out = sh(*argv)
                self.assertEqual(rc, 0, out)

    def test_installed_program_registers_shows_settings_from_a_second_start_and_quits(self):
        binary = self.path("/usr/bin/veltrik")
        write_key()
        panel = Panel()
        program = Program(binary=binary)
        try:
            tray = Tray(panel.registration()["service"])
            self.assertEqual(tray.props()["Id"], "main")
            self.assertEqual(x_windows("Veltrik"), [])
            self.assertEqual(sh(binary, "--settings")[0], 0)
            wait_until(lambda: x_windows("Veltrik"), what="the settings window of the first program")
            self.assertEqual(sh(binary, "--quit")[0], 0)
            self.assertEqual(program.wait_exit(20), 0)
        finally:
            program.stop()
            panel.stop()
            remove_key()


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
