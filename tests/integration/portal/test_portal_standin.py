"""The portal stand-in behind the real xdg-desktop-portal front end, driven as an application
drives the portals: a shortcut bound and activated, keys typed into a native Wayland editor,
an approval denied, a session revoked. Runs in sway-session.sh --portal."""
import os
import sys
import unittest

from gi.repository import GLib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "wayland"))
from portalctl import PortalClient, StandIn  # noqa: E402
from wdesk import Editor, Keyboard  # noqa: E402

GS = "org.freedesktop.portal.GlobalShortcuts"
RD = "org.freedesktop.portal.RemoteDesktop"
KEYBOARD = 1
XK = {"ctrl": 0xFFE3, "shift": 0xFFE1, "Return": 0xFF0D}


class StandInBehindFrontEnd(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        self.client = PortalClient()

    def shortcut_session(self):
        response, results = self.client.request(GS, "CreateSession", "(a{sv})", ({},))
        self.assertEqual(response, 0)
        session = results["session_handle"]
        response, results = self.client.request(
            GS, "BindShortcuts", "(oa(sa{sv})sa{sv})",
            (session, [("enhance", {"description": V("s", "Enhance the selection"),
                                    "preferred_trigger": V("s", "CTRL+ALT+p")})], "", {}))
        return session, response, results

    def keyboard_session(self):
        response, results = self.client.request(RD, "CreateSession", "(a{sv})", ({},))
        self.assertEqual(response, 0)
        session = results["session_handle"]
        self.assertEqual(self.client.request(RD, "SelectDevices", "(oa{sv})", (session, {"types": V("u", KEYBOARD)}))[0],
                         0)
        return session

    def test_bound_shortcut_is_activated_and_released(self):
        self.client.listen(GS, "Activated")
        self.client.listen(GS, "Deactivated")
        session, response, results = self.shortcut_session()
        self.assertEqual(response, 0)
        self.assertEqual(results["shortcuts"],
                         [("enhance", {"description": "Enhance the selection", "trigger_description": "Ctrl+Alt+P"})])
        since = self.standin.mark()
        self.standin.activate("enhance", hold_ms=300)
        signals = self.client.wait_signals(2)
        self.assertEqual([(name, args[0], args[1]) for name, args in signals],
                         [("Activated", session, "enhance"), ("Deactivated", session, "enhance")])
        emitted = [c for c in self.standin.calls(since=since) if c["call"].startswith("GlobalShortcuts.")]
        self.assertEqual([c["call"] for c in emitted], ["GlobalShortcuts.Activated", "GlobalShortcuts.Deactivated"])
        self.assertGreaterEqual(emitted[1]["t"] - emitted[0]["t"], 300)
        listed = self.client.request(GS, "ListShortcuts", "(oa{sv})", (session, {}))[1]["shortcuts"]
        self.assertEqual([s[0] for s in listed], ["enhance"])

    def type_on_the_standin_keyboard(self):
        """The test's own keys (the editor's Ctrl+A) on the stand-in's keyboard as well: sway hands
        the editor a new keymap whenever the typing keyboard changes, and a key that arrives just
        then can be lost."""
        standin = self.standin

        class Routed:
            class proc:
                @staticmethod
                def poll():
                    return None

            def cmd(self, line):
                answer = standin._control("Keys", "(s)", (line,), "(s)")[0]
                assert answer == "ok", f"stand-in keyboard, {line!r}: {answer!r}"

        own, Keyboard._one = Keyboard._one, Routed()
        self.addCleanup(setattr, Keyboard, "_one", own)

    def test_keysyms_type_into_a_native_editor(self):
        self.assertEqual(self.client.version(RD), 1)  # Debian 12's front end
        self.type_on_the_standin_keyboard()
        ed = Editor("draft")
        self.addCleanup(ed.close)
        session = self.keyboard_session()
        response, results = self.client.request(RD, "Start", "(osa{sv})", (session, "", {}))
        self.assertEqual(response, 0)
        self.assertTrue(results["devices"] & KEYBOARD)
        ed.select_all()

        def keysym(sym, down):
            self.client.call(RD, "NotifyKeyboardKeysym", "(oa{sv}iu)", (session, {}, sym, 1 if down else 0))
        for ch in "Typed":
            if ch.isupper():
                keysym(XK["shift"], True)
            keysym(ord(ch), True)
            keysym(ord(ch), False)
            if ch.isupper():
                keysym(XK["shift"], False)
        ed.assert_text("Typed")
        keys = self.standin.calls("RemoteDesktop.NotifyKeyboardKeysym")
        self.assertEqual({k["result"] for k in keys}, {"ok"})

    def test_denied_approval_and_revoked_session(self):
        session = self.keyboard_session()
        self.standin.deny_next("RemoteDesktop.Start", 1)
        self.assertEqual(self.client.request(RD, "Start", "(osa{sv})", (session, "", {}))[0], 1)
        # Asked again, the stand-in approves.
        session = self.keyboard_session()
        self.assertEqual(self.client.request(RD, "Start", "(osa{sv})", (session, "", {}))[0], 0)
        self.client.listen_closed(session)
        self.assertEqual(self.standin.revoke("RemoteDesktop"), session)
        self.assertEqual(self.client.wait_signals(1), [("Closed", (session,))])

def V(t, v):
    return GLib.Variant(t, v)


if __name__ == "__main__":
    unittest.main()
