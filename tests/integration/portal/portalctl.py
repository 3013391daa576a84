"""The portal stand-in of the test session (tests/harness/portal-standin.py, started by
sway-session.sh --portal): its control interface and its record of calls, and a small client of
the real front end (org.freedesktop.portal.*) to prove the stand-in on its own."""
import itertools
import json
import os
import threading

from gi.repository import Gio, GLib

STANDIN = "org.freedesktop.impl.portal.desktop.veltriktest"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"


def _bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


class StandIn:
    """Steers the stand-in and reads what it recorded (one JSON object a line, "t" in ms of
    the monotonic clock, "call" naming the call or the signal)."""

    def __init__(self):
        self.bus = _bus()
        self.log = os.environ["VL_PORTAL_LOG"]

    def _control(self, method, signature, args, reply="()"):
        out = self.bus.call_sync(STANDIN, "/org/veltrik/PortalStandIn", "org.veltrik.PortalStandIn", method,
                                 GLib.Variant(signature, args), GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                                 10000, None)
        return out.unpack()

    def activate(self, shortcut_id="", hold_ms=0):
        """Activated, then Deactivated after hold_ms; returns the session handle."""
        return self._control("Activate", "(su)", (shortcut_id, hold_ms), "(s)")[0]

    def deny_next(self, method, response=1):
        self._control("DenyNext", "(su)", (method, response))

    def reject_tokens(self, reject=True):
        self._control("RejectTokens", "(b)", (reject,))

    def hand_out_tokens(self, on=True):
        self._control("HandOutTokens", "(b)", (on,))

    def revoke(self, kind):
        return self._control("Revoke", "(s)", (kind,), "(s)")[0]

    def set_trigger(self, text):
        self._control("SetTrigger", "(s)", (text,))

    def key(self, chord):
        """A chord on the stand-in's keyboard, e.g. "ctrl+a"; returns once the compositor has it."""
        answer = self._control("Keys", "(s)", ("key " + chord,), "(s)")[0]
        assert answer == "ok", f"stand-in keyboard, {chord!r}: {answer!r}"

    def calls(self, name=None, since=0):
        """The records from index `since` on, only those of `name` when given."""
        with open(self.log) as f:
            rows = [json.loads(line) for line in f if line.strip()]
        return [r for r in rows[since:] if name is None or r["call"] == name]

    def mark(self):
        """An index for calls(since=…): what happens from now on."""
        return len(self.calls())


class PortalClient:
    """A client of the front end, as an application uses it: requests answered through the
    Request object's Response signal, subscribed to before the call."""

    _tokens = itertools.count(1)

    def __init__(self):
        self.bus = _bus()
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.ctx = GLib.MainContext.new()
        self.signals = []
        self.lock = threading.Lock()

    def _iterate_until(self, pred, timeout):
        """Runs this client's context until pred() holds or timeout (s) has passed."""
        timed_out = []
        source = GLib.timeout_source_new(int(timeout * 1000))
        source.set_callback(lambda *_: timed_out.append(True) or GLib.SOURCE_REMOVE)
        source.attach(self.ctx)
        try:
            while not pred() and not timed_out:
                self.ctx.iteration(True)
        finally:
            source.destroy()
        return pred()

    def request(self, iface, method, signature, args, timeout=10):
        """Calls a request-style method; returns (response, results)."""
        token = f"vltest{next(self._tokens)}"
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        got = []
        self.ctx.push_thread_default()
        try:
            sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                            Gio.DBusSignalFlags.NONE,
                                            lambda c, s, p, i, n, params: got.append(params.unpack()))
            args = list(args)
            args[-1] = dict(args[-1], handle_token=GLib.Variant("s", token))
            if method == "CreateSession":
                args[-1]["session_handle_token"] = GLib.Variant("s", token)
            self.bus.call_sync(PORTAL, PORTAL_PATH, iface, method, GLib.Variant(signature, tuple(args)),
                               GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 10000, None)
            if not self._iterate_until(lambda: got, timeout):
                raise AssertionError(f"{method}: no Response within {timeout} s")
            self.bus.signal_unsubscribe(sub)
        finally:
            self.ctx.pop_thread_default()
        return got[0]

    def listen(self, iface, signal):
        """Records the signal in self.signals as (name, args) until the client goes."""
        self.ctx.push_thread_default()
        try:
            self.bus.signal_subscribe(PORTAL, iface, signal, PORTAL_PATH, None, Gio.DBusSignalFlags.NONE,
                                      lambda c, s, p, i, n, params: self.signals.append((n, params.unpack())))
        finally:
            self.ctx.pop_thread_default()

    def listen_closed(self, session):
        """Records the session's Closed signal in self.signals."""
        self.ctx.push_thread_default()
        try:
            self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Session", "Closed", session, None,
                                      Gio.DBusSignalFlags.NONE,
                                      lambda c, s, p, i, n, params: self.signals.append((n, (p,))))
        finally:
            self.ctx.pop_thread_default()

    def wait_signals(self, n, timeout=10):
        if not self._iterate_until(lambda: len(self.signals) >= n, timeout):
            raise AssertionError(f"{n} signals expected in {timeout} s, got {self.signals}")
        return self.signals

    def call(self, iface, method, signature, args):
        return self.bus.call_sync(PORTAL, PORTAL_PATH, iface, method, GLib.Variant(signature, args), None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def version(self, iface):
        out = self.bus.call_sync(PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (iface, "version")), GLib.VariantType("(v)"),
                                 Gio.DBusCallFlags.NONE, 10000, None)
        return out.unpack()[0]
