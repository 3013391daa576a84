"""The Secret Service and the notification server take calls and never answer (silent_bus
owns their names): the settings page still loads and answers, and a hotkey run still
starts and ends, because nothing on the UI thread or in a run waits on them."""
import os
import queue
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shellkit import Program, remove_key, run, wait_until  # noqa: E402

RECORD_EVENTS = """
  if (!window.__vlEvents) {
    window.__vlEvents = [];
    const { listen } = await import('/js/bridge.js');
    for (const name of ['enhance:started', 'enhance:failed'])
      await listen(name, (e) => { window.__vlEvents.push(name); });
  }
  return true;
"""


class SilentBus:
    def __init__(self, *names):
        self.proc = subprocess.Popen([os.environ["SILENT_BUS"], *names], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.calls = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line("READY")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_line(self, prefix, timeout=20):
        def seen():
            while not self.lines.empty():
                self.calls.append(self.lines.get())
            return [c for c in self.calls if c.startswith(prefix)]
        return wait_until(seen, timeout, what=prefix)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


class SilentServices(unittest.TestCase):
    def test_pages_and_a_run_do_not_wait_on_hung_services(self):
        remove_key()
        bus = SilentBus("org.freedesktop.secrets", "org.freedesktop.Notifications")
        self.addCleanup(bus.stop)
        app = Program()
        self.addCleanup(app.stop)
        app.connect()
        app.request({"op": "release_after", "ms": 600000})  # keep both pages for the whole test
        app.wait_loaded()
        # The startup key read and the page's key commands are stuck in the Secret Service...
        bus.wait_line("CALL ")
        app.eval("settings", "const b = await import('/js/bridge.js'); b.invoke('debug_key_state'); return true;")
        # ...and the page still gets answers from the core.
        got = app.eval("settings", "const b = await import('/js/bridge.js'); return await b.invoke('get_hotkey');")
        self.assertEqual(got, "CommandOrControl+Alt+KeyP")

        # A press with nothing selected: the run ends with a notification nobody answers.
        app.eval("progress", RECORD_EVENTS)
        run("xdotool", "key", "ctrl+alt+p")
        wait_until(lambda: "enhance:failed" in app.eval("progress", "return window.__vlEvents;"), 20,
                   what="the run's end")
        self.assertEqual(app.eval("progress", "return window.__vlEvents;"), ["enhance:started", "enhance:failed"])
        # libnotify asks the server about itself first; that call hangs, and the run did not wait.
        bus.wait_line("CALL org.freedesktop.Notifications.")
        self.assertTrue(app.alive())


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
