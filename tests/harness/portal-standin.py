#!/usr/bin/python3
"""A desktop's portal back end for tests, behind the real xdg-desktop-portal front end:
org.freedesktop.impl.portal.GlobalShortcuts and org.freedesktop.impl.portal.RemoteDesktop.

Every call and every signal it emits is recorded, one JSON object a line, in VL_PORTAL_LOG with
the monotonic clock in ms ("t", the clock of time.monotonic()). Keysyms from
NotifyKeyboardKeysym become real key events in the session: one virtual keyboard (VL_VKBD)
for the stand-in's whole life, as a compositor's own input would be.

The test steers it through org.veltrik.PortalStandIn at /org/veltrik/PortalStandIn:
  Activate(s id, u hold_ms)      Activated for a bound shortcut ("" = the first one), and
                                  Deactivated hold_ms later; returns the session handle
  DenyNext(s method, u response) the next call of that method (e.g. "RemoteDesktop.Start")
                                  answers `response` (1 cancelled by the user, 2 failed)
  RejectTokens(b)                restore tokens are not honoured: a new approval is asked
  HandOutTokens(b)               every approved Start hands out a restore token, asked for or not
                                  (1.16's front end passes it on, though it drops persist_mode
                                  on the way in)
  Revoke(s kind)                 closes the newest "GlobalShortcuts" or "RemoteDesktop" session
  SetTrigger(s text)             the trigger the "desktop" assigns from now on ("" = from the
                                  preferred trigger)
  Keys(s command)                a command for the stand-in's keyboard (vkbd.c's, e.g.
                                  "key ctrl+a"): the test's own keys on the same device, so
                                  the nested weston never gets a new keymap from sway between
                                  the test's keys and the portal's
"""
import json
import os
import subprocess
import sys
import time
import uuid

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.veltriktest"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL_PATH = "/org/veltrik/PortalStandIn"
IFACES = "/usr/share/dbus-1/interfaces"
GS = "org.freedesktop.impl.portal.GlobalShortcuts"
RD = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION = "org.freedesktop.impl.portal.Session"
REQUEST = "org.freedesktop.impl.portal.Request"

CONTROL_XML = """<node><interface name="org.veltrik.PortalStandIn">
  <method name="Activate"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="out"/></method>
  <method name="DenyNext"><arg type="s" direction="in"/><arg type="u" direction="in"/></method>
  <method name="RejectTokens"><arg type="b" direction="in"/></method>
  <method name="HandOutTokens"><arg type="b" direction="in"/></method>
  <method name="Revoke"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="SetTrigger"><arg type="s" direction="in"/></method>
  <method name="Keys"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>"""

OK, CANCELLED, FAILED = 0, 1, 2
KEYBOARD, POINTER = 1, 2


def interface(name):
    with open(os.path.join(IFACES, name + ".xml")) as f:
        return Gio.DBusNodeInfo.new_for_xml(f.read()).lookup_interface(name)


def plain(value):
    """A GLib.Variant's content as JSON can hold it (object paths as strings, bytes as lists)."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def trigger_text(preferred):
    """The desktop's way of writing a trigger: "CTRL+ALT+p" -> "Ctrl+Alt+P"."""
    parts = [p for p in preferred.replace(" ", "").split("+") if p]
    return "+".join(p.capitalize() if len(p) > 1 else p.upper() for p in parts)


class Keyboard:
    """The stand-in's one virtual keyboard (tests/integration/wayland/vkbd.c)."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"virtual keyboard: {line!r}")

    def keysym(self, sym, down):
        return self.command(f"{'down' if down else 'up'} {sym:#x}")

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()


class StandIn:
    def __init__(self, bus, log_path, keyboard):
        self.bus = bus
        self.log = open(log_path, "a", buffering=1)
        self.keyboard = keyboard
        self.sessions = {}  # handle -> {"kind", "registration", "shortcuts", "devices", "started"}
        self.deny = {}
        self.reject_tokens = False
        self.hand_out_tokens = False
        self.assigned_trigger = ""
        self.tokens = set()
        self.session_iface = interface(SESSION)
        self.request_iface = interface(REQUEST)

    def record(self, what, **fields):
        self.log.write(json.dumps({"t": round(time.monotonic() * 1000, 3), "call": what, **fields}) + "\n")

    # --- objects the front end may close --------------------------------------------------

    def export_request(self, handle):
        def call(conn, sender, path, iface, method, params, inv):
            self.record("Request.Close", handle=path)
            inv.return_value(None)
        try:
            return self.bus.register_object(handle, self.request_iface, call, None, None)
        except GLib.Error:
            return 0

    def export_session(self, handle, kind):
        def call(conn, sender, path, iface, method, params, inv):
            self.record("Session.Close", kind=kind, session_handle=path)
            self.drop_session(path)
            inv.return_value(None)

        def get(conn, sender, path, iface, prop):
            return GLib.Variant("u", 1)
        reg = self.bus.register_object(handle, self.session_iface, call, get, None)
        self.sessions[handle] = {"kind": kind, "registration": reg, "shortcuts": [], "devices": 0, "started": False}

    def drop_session(self, handle):
        s = self.sessions.pop(handle, None)
        if s:
            self.bus.unregister_object(s["registration"])

    def refused(self, method, inv):
        """Answers the call with the response the test asked for, if it did."""
        response = self.deny.pop(method, None)
        if response is None:
            return False
        self.record("denied", method=method, response=response)
        inv.return_value(GLib.Variant("(ua{sv})", (response, {})))
        return True

    def create_session(self, kind, args, inv, results):
        handle, session, app_id, options = args
        self.record(kind + ".CreateSession", session_handle=session, app_id=app_id, options=plain(options))
        self.export_request(handle)
        if self.refused(kind + ".CreateSession", inv):
            return
        self.export_session(session, kind)
        inv.return_value(GLib.Variant("(ua{sv})", (OK, results)))

    # --- GlobalShortcuts -------------------------------------------------------------------

    def bound(self, shortcuts):
        out = []
        for sid, props in shortcuts:
            preferred = props.get("preferred_trigger", "")
            trigger = self.assigned_trigger or trigger_text(preferred)
            out.append((sid, {"description": GLib.Variant("s", props.get("description", "")),
                              "trigger_description": GLib.Variant("s", trigger)}))
        return out

    def global_shortcuts(self, conn, sender, path, iface, method, params, inv):
        args = params.unpack()
        if method == "CreateSession":
            self.create_session("GlobalShortcuts", args, inv, {"shortcuts": GLib.Variant("a(sa{sv})", [])})
        elif method == "BindShortcuts":
            handle, session, shortcuts, parent, options = args
            self.record("GlobalShortcuts.BindShortcuts", session_handle=session, shortcuts=plain(shortcuts),
                        parent_window=parent, options=plain(options))
            self.export_request(handle)
            if self.refused("GlobalShortcuts.BindShortcuts", inv):
                return
            bound = self.bound(shortcuts)
            if session in self.sessions:
                self.sessions[session]["shortcuts"] = bound
            inv.return_value(GLib.Variant("(ua{sv})", (OK, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
        elif method == "ListShortcuts":
            handle, session = args
            self.record("GlobalShortcuts.ListShortcuts", session_handle=session)
            shortcuts = self.sessions.get(session, {}).get("shortcuts", [])
            inv.return_value(GLib.Variant("(ua{sv})", (OK, {"shortcuts": GLib.Variant("a(sa{sv})", shortcuts)})))
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def emit_shortcut(self, signal, session, sid):
        now = time.time()
        stamp = int(now) * 1000000 + int((now % 1) * 1000000)
        self.bus.emit_signal(None, PORTAL_PATH, GS, signal, GLib.Variant("(osta{sv})", (session, sid, stamp, {})))
        self.record("GlobalShortcuts." + signal, session_handle=session, shortcut_id=sid)

    def activate(self, sid, hold_ms):
        live = [h for h, s in self.sessions.items() if s["kind"] == "GlobalShortcuts" and s["shortcuts"]]
        if not live:
            raise ValueError("no session with bound shortcuts")
        session = live[-1]
        ids = [s[0] for s in self.sessions[session]["shortcuts"]]
        sid = sid or ids[0]
        if sid not in ids:
            raise ValueError(f"shortcut {sid!r} is not bound (bound: {ids})")
        self.emit_shortcut("Activated", session, sid)

        def release():
            if session in self.sessions:
                self.emit_shortcut("Deactivated", session, sid)
            return GLib.SOURCE_REMOVE
        if hold_ms:
            GLib.timeout_add(hold_ms, release)
        else:
            release()
        return session

    # --- RemoteDesktop ---------------------------------------------------------------------

    def remote_desktop(self, conn, sender, path, iface, method, params, inv):
        args = params.unpack()
        if method == "CreateSession":
            self.create_session("RemoteDesktop", args, inv, {"session_id": GLib.Variant("s", args[1])})
        elif method == "SelectDevices":
            handle, session, app_id, options = args
            self.record("RemoteDesktop.SelectDevices", session_handle=session, options=plain(options))
            self.export_request(handle)
            if session in self.sessions:
                s = self.sessions[session]
                s["devices"] = options.get("types", KEYBOARD | POINTER)
                s["persist_mode"] = options.get("persist_mode", 0)
                s["restore_token"] = options.get("restore_token")
            inv.return_value(GLib.Variant("(ua{sv})", (OK, {})))
        elif method == "Start":
            handle, session, app_id, parent, options = args
            s = self.sessions.get(session, {})
            token = s.get("restore_token")
            restored = bool(token) and token in self.tokens and not self.reject_tokens
            # A restored session starts without asking; any other would show the desktop's dialog.
            self.record("RemoteDesktop.Start", session_handle=session, parent_window=parent, options=plain(options),
                        restore_token=token, approval_asked=not restored)
            self.export_request(handle)
            if self.refused("RemoteDesktop.Start", inv):
                return
            results = {"devices": GLib.Variant("u", s.get("devices") or KEYBOARD)}
            persist = s.get("persist_mode") or (2 if self.hand_out_tokens else 0)
            if persist:
                # As a version-2 back end does: a fresh token for each approved session.
                new = uuid.uuid4().hex
                self.tokens.add(new)
                results["restore_token"] = GLib.Variant("s", new)
                results["persist_mode"] = GLib.Variant("u", persist)
                self.record("token handed out", session_handle=session, restore_token=new)
            if s:
                s["started"] = True
            inv.return_value(GLib.Variant("(ua{sv})", (OK, results)))
        elif method == "NotifyKeyboardKeysym":
            session, options, keysym, state = args
            started = self.sessions.get(session, {}).get("started", False)
            answer = self.keyboard.keysym(keysym & 0xFFFFFFFF, state == 1) if started else "error session not started"
            self.record("RemoteDesktop.NotifyKeyboardKeysym", session_handle=session, keysym=keysym, state=state,
                        result=answer)
            inv.return_value(None)
        elif method.startswith("Notify"):
            self.record("RemoteDesktop." + method, args=plain(args))
            inv.return_value(None)
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def remote_desktop_property(self, conn, sender, path, iface, prop):
        return GLib.Variant("u", {"AvailableDeviceTypes": KEYBOARD | POINTER, "version": 2}[prop])

    def global_shortcuts_property(self, conn, sender, path, iface, prop):
        return GLib.Variant("u", 1)

    # --- the test's control ----------------------------------------------------------------

    def control(self, conn, sender, path, iface, method, params, inv):
        args = params.unpack()
        self.record("control." + method, args=plain(args))
        try:
            if method == "Activate":
                inv.return_value(GLib.Variant("(s)", (self.activate(*args),)))
                return
            if method == "Keys":
                inv.return_value(GLib.Variant("(s)", (self.keyboard.command(args[0]),)))
                return
            if method == "DenyNext":
                self.deny[args[0]] = args[1]
            elif method == "RejectTokens":
                self.reject_tokens = args[0]
            elif method == "HandOutTokens":
                self.hand_out_tokens = args[0]
            elif method == "SetTrigger":
                self.assigned_trigger = args[0]
            elif method == "Revoke":
                live = [h for h, s in self.sessions.items() if s["kind"] == args[0]]
                if not live:
                    raise ValueError(f"no {args[0]} session")
                self.bus.emit_signal(None, live[-1], SESSION, "Closed", None)
                self.record("Session.Closed", kind=args[0], session_handle=live[-1])
                self.drop_session(live[-1])
                inv.return_value(GLib.Variant("(s)", (live[-1],)))
                return
            inv.return_value(None)
        except ValueError as e:
            inv.return_dbus_error("org.veltrik.PortalStandIn.Error", str(e))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    keyboard = Keyboard(os.environ["VL_VKBD"])
    standin = StandIn(bus, os.environ["VL_PORTAL_LOG"], keyboard)
    bus.register_object(PORTAL_PATH, interface(GS), standin.global_shortcuts, standin.global_shortcuts_property, None)
    bus.register_object(PORTAL_PATH, interface(RD), standin.remote_desktop, standin.remote_desktop_property, None)
    control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
    bus.register_object(CONTROL_PATH, control, standin.control, None, None)
    loop = GLib.MainLoop()

    def lost(*_):
        print("portal stand-in: lost its bus name", file=sys.stderr)
        loop.quit()
    # Owned last: whoever waits for the name finds every object in place.
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
