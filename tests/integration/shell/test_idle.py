"""The program while idle: pages released once their windows are hidden, and brought back
with everything they show — a hotkey run's pill from cold, the settings page's state — and
no process or memory left behind by many close/reopen cycles."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "hotkey_e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mock"))
from desk import Editor, press_hotkey  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import Panel, Program, Tray, remove_key, run, wait_until, write_key, x_windows  # noqa: E402

BRIDGE = "const b = await import('/js/bridge.js');"


def children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                kids.append(int(entry))
    return kids


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def anon_kb(pid):
    """Anonymous memory (heap, stacks): where a leaked view or context would stay. Library pages
    are left out: they count as private or shared depending on which other processes map the
    same libraries at that moment, and the shell drops and re-maps them on every release."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        return sum(int(line.split()[1]) for line in f if line.startswith("Anonymous:"))


def released(app):
    """Both pages and the web context gone, with them every process the program started, and
    the engine's pages dropped after them."""
    st = app.state()
    return not (st["settings_view"] or st["progress_view"] or st["web_context"] or st["engine_drop_pending"]) \
        and children(app.pid) == []


def release_now(app):
    app.request({"op": "release_after", "ms": 0})
    wait_until(lambda: released(app), 60, what="pages released and web processes ended")


def close_settings(app):
    wait_until(lambda: x_windows("Veltrik"), 20, what="settings mapped")

    def closed():
        # A window mapped a moment ago may not be managed yet: the close fails until it is.
        run("wmctrl", "-F", "-c", "Veltrik", check=False)
        return not app.state()["settings_visible"]
    wait_until(closed, 20, step=0.2, what="settings closed")


class IdleTest(unittest.TestCase):
    def tearDown(self):
        remove_key()

    def test_a_run_with_no_web_process_running_shows_the_pill_and_its_done_state(self):
        mock = MockApi(echo=True)
        self.addCleanup(mock.stop)
        app = Program(env={"VELTRIK_HOSTED_URL": mock.url("/v1/enhance")})
        self.addCleanup(app.stop)
        app.connect()
        wait_until(lambda: app.state()["settings_visible"], 60, what="settings shown at start (no key)")
        close_settings(app)
        release_now(app)
        # The page made at the press must stay, whatever the delay.
        app.request({"op": "release_after", "ms": 600000})
        editor = Editor("draft from cold")
        self.addCleanup(editor.close)
        editor.select_all()
        press_hotkey()
        wait_until(lambda: app.state()["progress_visible"], 30, step=0.02, what="pill shown")
        icon = wait_until(lambda: (lambda c: c if c in ("ok", "err") else None)(
            app.eval("progress", "return document.getElementById('icon').className;")), 30, what="run ended")
        self.assertEqual(icon, "ok")
        self.assertEqual(app.eval("progress", "return document.getElementById('label').textContent;"),
                         "Prompt ready · pasted")
        self.assertEqual(editor.text(), "ENHANCED: draft from cold")

    def test_settings_opened_after_its_page_was_released_shows_the_current_state(self):
        write_key()
        panel = Panel()
        self.addCleanup(panel.stop)
        app = Program()
        self.addCleanup(app.stop)
        tray = Tray(panel.registration()["service"])
        app.wait_loaded()
        app.eval("settings", BRIDGE + "await b.invoke('set_hotkey', {binding: 'CommandOrControl+Alt+KeyK'}); return null")
        shown = """
          const [status, hotkey, preset] = ['anthropic-status', 'hotkey-input', 'preset'].map((id) => document.getElementById(id));
          return {status: status.textContent, hotkey: hotkey.value, preset: preset.value,
                  stored: localStorage.getItem('vl.hotkey.binding')};"""
        # A page loaded now shows the state of the core as it is. The key status comes from the
        # credential store off the UI thread, so it may arrive after the hotkey: wait for both.
        def filled():
            s = app.eval("settings", shown)
            return s if s["hotkey"] == "Ctrl+Alt+K" and s["status"] else None
        app.eval("settings", "location.reload(); return null")
        before = wait_until(filled, 20, what="reloaded page shows the new hotkey and the key status")
        release_now(app)
        app.request({"op": "release_after", "ms": 600000})
        tray.activate()
        wait_until(lambda: app.state()["settings_visible"], 20, what="settings shown")
        after = wait_until(filled, 20, what="settings page filled in")
        self.assertEqual(after, before)
        self.assertEqual(after["stored"], "CommandOrControl+Alt+KeyK")

    def test_closing_and_reopening_settings_50_times_leaves_no_process_or_memory_growth(self):
        write_key()
        panel = Panel()
        self.addCleanup(panel.stop)
        app = Program()
        self.addCleanup(app.stop)
        tray = Tray(panel.registration()["service"])
        app.wait_loaded()
        release_now(app)  # every close from here on releases the page at once

        def cycle():
            tray.activate()
            wait_until(lambda: app.state()["settings_visible"], 30, what="settings shown")
            self.assertEqual(app.eval("settings", "return document.getElementById('hotkey-input').value"),
                             "Ctrl+Alt+P")
            close_settings(app)
            wait_until(lambda: released(app), 60, what="page released")

        for _ in range(5):  # allocator and caches reach their working size
            cycle()
        base = {"anon": anon_kb(app.pid), "rss": status_kb(app.pid, "VmRSS"), "threads": status_kb(app.pid, "Threads"),
                "fds": len(os.listdir(f"/proc/{app.pid}/fd"))}
        for _ in range(45):
            cycle()
        now = {"anon": anon_kb(app.pid), "rss": status_kb(app.pid, "VmRSS"), "threads": status_kb(app.pid, "Threads"),
               "fds": len(os.listdir(f"/proc/{app.pid}/fd"))}
        print(f"after 5 cycles {base}, after 50 {now}", file=sys.stderr)
        self.assertEqual(children(app.pid), [])
        # Pages evaluated from here on (the key check at the end) stay until then.
        app.request({"op": "release_after", "ms": 600000})
        # Generous bounds: a leaked view or web context costs several MB per cycle.
        self.assertLess(now["anon"] - base["anon"], 20 * 1024, (base, now))
        self.assertLess(now["rss"] - base["rss"], 20 * 1024, (base, now))
        self.assertLessEqual(now["threads"] - base["threads"], 4, (base, now))
        self.assertLessEqual(now["fds"] - base["fds"], 8, (base, now))


if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
