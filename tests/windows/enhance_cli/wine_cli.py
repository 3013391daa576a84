"""Shared pieces of the veltrik-enhance.exe tests: the exe under Wine in the area's own
prefix, against the mock Messages API (tests/mock) on loopback.

The environment names the programs: VL_WINE_RUN (cmake/wine-run.sh), VL_ENHANCE_EXE,
VL_NET_TOOL and VL_WINE_ROOT (the folder that holds the prefix)."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mock"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "integration", "engine"))

from engine_support import Run, make_ca, make_server_cert  # noqa: E402,F401
from mockctl import MockApi, closed_port  # noqa: E402,F401

WINE_RUN = os.environ["VL_WINE_RUN"]
ENHANCE = os.environ["VL_ENHANCE_EXE"]
NET_TOOL = os.environ["VL_NET_TOOL"]
PREFIX = os.path.join(os.environ["VL_WINE_ROOT"], "wine-prefix")
APP_ID = "app.veltrik.desktop.client"

# The caller's proxy and endpoint settings must not reach the exe (Wine reads http_proxy too).
_DROP = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
         "NO_PROXY", "VELTRIK_ANTHROPIC_URL", "VELTRIK_HOSTED_URL", "DISPLAY", "WAYLAND_DISPLAY"}


def wine(args, stdin=b"", env=None, timeout=120):
    base = {k: v for k, v in os.environ.items() if k not in _DROP}
    base.update(env or {})
    return subprocess.run([WINE_RUN] + args, input=stdin, env=base, capture_output=True, timeout=timeout)


def config_dir():
    """The roaming application-data folder of the prefix's user, as a Linux path."""
    users = os.path.join(PREFIX, "drive_c", "users")
    [user] = [u for u in os.listdir(users) if u != "Public"]
    return os.path.join(users, user, "AppData", "Roaming", APP_ID)


class WineCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Makes the prefix once; a server that stays between the runs saves a second each.
        wine(["cmd", "/c", "exit"])
        subprocess.run(["wineserver", "-p5"], env=dict(os.environ, WINEPREFIX=PREFIX), check=True)

    def setUp(self):
        self.api = MockApi()
        self.addCleanup(self.api.stop)
        self.forget()

    def forget(self):
        proc = self.cli("--forget-key")
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def env(self, anthropic=None, hosted=None):
        """Unset endpoints point at a refusing loopback port: nothing leaves the machine."""
        return {"VELTRIK_ANTHROPIC_URL": anthropic or "http://127.0.0.1:%d/v1/messages" % closed_port(),
                "VELTRIK_HOSTED_URL": hosted or "http://127.0.0.1:%d/v1/enhance" % closed_port()}

    def cli(self, *args, stdin=b"", **urls):
        return wine([ENHANCE] + list(args), stdin=stdin, env=self.env(**urls))

    def enhance(self, draft, **urls):
        return Run(self.cli(stdin=draft.encode(), **urls), 0)

    def net_tool(self, *args):
        proc = wine([NET_TOOL] + list(args))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout.decode()
