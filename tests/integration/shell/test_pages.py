"""The pages inside the real WebKitGTK views: the command bridge, events, the served
assets and their security policy, and navigation that never leaves the program."""
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shellkit import SESSION, Program, wait_until  # noqa: E402

BRIDGE = "const b = await import('/js/bridge.js');"
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
       "connect-src 'self' https://api.veltrik.app https://api.anthropic.com; frame-ancestors 'none'; "
       "object-src 'none'; base-uri 'self'")
OPENED = os.path.join(SESSION, "opened.txt")


def install_fake_browser():
    """The session's default https handler appends each URL it is given to OPENED."""
    script = os.path.join(SESSION, "fake-browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{OPENED}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vl-fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/https;\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=vl-fake-browser.desktop\n")


def opened():
    if not os.path.exists(OPENED):
        return []
    with open(OPENED) as f:
        return f.read().split()


class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        install_fake_browser()
        cls.program = Program()
        cls.program.wait_loaded()

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def invoke(self, view, cmd, args_js="{}"):
        return self.program.eval(view, BRIDGE + f"""
          try {{ return {{ok: await b.invoke({cmd!r}, {args_js})}}; }}
          catch (e) {{ return {{err: e, type: typeof e}}; }}""")

    def test_commands_resolve_or_reject_with_the_bare_error_text(self):
        cases = [
            ("check_accessibility_granted", "{}", {"ok": True}),
            ("set_hotkey", "{binding: ''}", {"err": "Empty hotkey binding.", "type": "string"}),
            ("nope", "{}", {"err": "Command nope not found", "type": "string"}),
            # Async commands answer from a worker thread.
            ("set_anthropic_key", "{key: ''}", {"ok": None}),
        ]
        for view in ["settings", "progress"]:
            for cmd, args, expected in cases:
                with self.subTest(view=view, cmd=cmd, args=args):
                    self.assertEqual(self.invoke(view, cmd, args), expected)
        bad_key = self.invoke("settings", "set_anthropic_key", "{key: 'not-a-key'}")
        self.assertEqual(bad_key["type"], "string")
        bad_args = self.invoke("settings", "set_hotkey", "{binding: 5}")
        self.assertTrue(bad_args["err"].startswith("invalid args `"), bad_args)

    def test_what_cannot_be_sent_rejects_at_once(self):
        cases = {
            "bigint args": BRIDGE + "return b.invoke('check_accessibility_granted', {n: 1n})",
            "cyclic args": BRIDGE + "const a = {}; a.self = a; return b.invoke('check_accessibility_granted', a)",
            "not a string": "return window.webkit.messageHandlers.veltrik.postMessage({kind: 'invoke'})",
            "not JSON": "return window.webkit.messageHandlers.veltrik.postMessage('{kind:')",
            "unknown kind": "return window.webkit.messageHandlers.veltrik.postMessage('{\"kind\":\"x\"}')",
            "unknown window op": ("return window.webkit.messageHandlers.veltrik.postMessage("
                                  "JSON.stringify({kind: 'window', op: 'explode', args: {}}))"),
        }
        for name, body in cases.items():
            with self.subTest(name):
                # Replies come back in order: one to a later call marks "at once".
                outcome = self.program.eval("settings", f"""
                  let outcome = 'pending';
                  (async () => {{ {body} }})().then(() => {{ outcome = 'resolved'; }}, () => {{ outcome = 'rejected'; }});
                  const marker = await import('/js/bridge.js');
                  await marker.invoke('check_accessibility_granted', {{}});
                  await null;
                  return outcome;""")
                self.assertEqual(outcome, "rejected")

    def test_an_event_reaches_both_pages_intact_and_in_order(self):
        for view in ["settings", "progress"]:
            self.program.eval(view, BRIDGE + """
              window.__got = [];
              await b.listen('test:echo', (e) => window.__got.push(e.payload));
              return null""")
        tricky = {"text": "a\u2028b\u2029c</script><script>alert(1)</script>", "n": [1, 2.5, None, True]}
        self.program.emit("test:echo", tricky)
        self.program.emit("test:echo", "second")
        for view in ["settings", "progress"]:
            with self.subTest(view=view):
                got = wait_until(lambda: (lambda g: g if len(g) == 2 else None)(
                    self.program.eval(view, "return window.__got")), 10, what=f"events in {view}")
                self.assertEqual(got, [tricky, "second"])

    def test_platform_name_is_there_before_page_scripts(self):
        for view in ["settings", "progress"]:
            self.assertEqual(self.program.eval(view, BRIDGE + "return b.platformName()"), "linux")

    def test_pages_load_without_policy_violations_and_inline_script_is_refused(self):
        for view in ["settings", "progress"]:
            self.assertEqual(self.program.eval(view, "return window.__veltrikCspViolations"), [], view)
        # The policy is really in force: an inline script is refused and reported.
        self.program.eval("settings", """
          const s = document.createElement('script');
          s.textContent = 'window.__inline = 1';
          document.head.append(s);
          return null""")
        violations = wait_until(lambda: self.program.eval("settings", "return window.__veltrikCspViolations"), 5,
                                what="a recorded violation")
        self.assertTrue(violations[0].startswith("script-src"), violations)
        self.assertIsNone(self.program.eval("settings", "return window.__inline ?? null"))

    def test_assets_are_served_with_type_and_policy_headers(self):
        cases = [
            ("/index.html", 200, "text/html"),
            ("/progress.html", 200, "text/html"),
            ("/src/onboarding.html", 200, "text/html"),
            ("/js/bridge.js", 200, "text/javascript"),
            ("/css/app.css", 200, "text/css"),
            ("/nope.html", 404, "text/plain"),
            ("/../index.html/x", 404, "text/plain"),
        ]
        for path, status, ctype in cases:
            with self.subTest(path=path):
                got = self.program.eval("settings", f"""
                  const r = await fetch({path!r});
                  return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'),
                          r.headers.get('x-content-type-options')];""")
                self.assertEqual(got[0], status)
                self.assertTrue(got[1].startswith(ctype), got[1])
                self.assertEqual(got[2], CSP)
                self.assertEqual(got[3], "nosniff")

    def test_navigation_never_leaves_the_program(self):
        self.program.eval("progress", "window.__marker = 1; return null")
        cases = [  # how the page tries to leave, whether the default browser gets the URL
            ("a = document.createElement('a'); a.href = 'https://example.invalid/help'; a.target = '_blank';"
             "a.rel = 'noopener noreferrer'; document.body.append(a); a.click();", "https://example.invalid/help"),
            ("location.href = 'https://example.invalid/nav';", "https://example.invalid/nav"),
            # Scripts may not open windows by themselves; links are the way out.
            ("window.open('https://example.invalid/popup');", None),
            ("location.href = 'http://example.invalid/plain';", None),
            ("location.href = 'file:///etc/hostname';", None),
            ("location.href = 'data:text/html,<p>x</p>';", None),
        ]
        for n, (action, url) in enumerate(cases):
            with self.subTest(action=action):
                before = opened()
                self.program.eval("progress", f"let a; {action} return null")
                # A link opened afterwards marks the point by which the action's own URL,
                # had it gone to the browser, was handed over.
                marker = f"https://example.invalid/marker-{n}"
                self.program.eval("progress", f"""const a = document.createElement('a'); a.href = '{marker}';
                    a.target = '_blank'; a.rel = 'noopener noreferrer'; document.body.append(a); a.click();
                    a.remove(); return null""")
                # Each hand-over starts its own browser process, so the two may land in either
                # order: wait for every URL expected, then compare.
                expected = ([url] if url else []) + [marker]
                wait_until(lambda: all(u in opened()[len(before):] for u in expected), 10,
                           what=f"{expected} opened in the browser")
                self.assertEqual(sorted(opened()[len(before):]), sorted(([url] if url else []) + [marker]))
                self.assertEqual(self.program.eval("progress", "return [location.href, window.__marker]"),
                                 ["veltrik://app/progress.html", 1])
        # Inside the program the page may move on (onboarding → settings).
        self.program.eval("progress", "location.href = '/src/onboarding.html'; return null")
        wait_until(lambda: self.program.eval("progress", "return location.pathname") == "/src/onboarding.html", 10,
                   what="onboarding page")
        self.program.eval("progress", "location.href = '/progress.html'; return null")
        wait_until(lambda: self.program.eval("progress", "return location.pathname") == "/progress.html", 10,
                   what="back on the progress page")


class WaylandNoticeTest(unittest.TestCase):
    """The notice follows the session the program was started in."""

    # check_accessibility_granted is asked after platform_info and answered after it, so a
    # settled accessibility mark means the notice has been decided.
    DECIDED = "return document.getElementById('ax-status').textContent !== '\u23f3';"
    SHOWN = "return document.getElementById('wayland-banner').classList.contains('visible');"

    def test_notice_only_in_a_wayland_session(self):
        cases = [
            ({"XDG_SESSION_TYPE": "x11"}, "linux x11", False),
            ({"XDG_SESSION_TYPE": "wayland"}, "linux wayland", True),
        ]
        for env, platform, shown in cases:
            with self.subTest(env=env):
                program = Program(env=env)
                try:
                    program.wait_loaded()
                    wait_until(lambda: program.eval("settings", self.DECIDED), 30, what="notice decided")
                    self.assertEqual(program.eval("settings", self.SHOWN), shown)
                    got = program.eval("settings", BRIDGE + "return await b.invoke('platform_info');")
                    self.assertEqual(got, platform)
                finally:
                    program.stop()


class StalledLoadTest(unittest.TestCase):
    def test_a_page_whose_load_stalls_is_loaded_again(self):
        app = Program()
        self.addCleanup(app.stop)
        app.wait_loaded()
        app.request({"op": "release_after", "ms": 0})
        wait_until(lambda: not app.state()["progress_view"], 20, what="progress page released")
        app.request({"op": "release_after", "ms": 600000})
        app.request({"op": "hold_asset", "path": "/progress.html"})
        # The request brings the page back; its first load never gets its document.
        self.assertTrue(app.eval("progress", "return true;"))
        self.assertTrue(app.state()["progress_loaded"])
        self.assertIn("[shell] the progress page has not loaded in 15 s; loading it again", app.output())

if __name__ == "__main__":
    from shellkit import ShowFailuresAtOnce  # noqa: E402
    unittest.main(testRunner=ShowFailuresAtOnce)
