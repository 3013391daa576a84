"""Drives veltrik-test and a stand-in panel inside desktop-session.sh (stdlib only).

Environment: VELTRIK_TEST_BIN (the program), SNI_PANEL (the panel helper), and what
desktop-session.sh sets (DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_CONFIG_HOME,
VL_SESSION_DIR).
"""
import json
import os
import queue
import signal
import socket
import subprocess
import threading
import time
import unittest

APP_ID = "app.veltrik.desktop.client"
SESSION = os.environ.get("VL_SESSION_DIR", "/tmp")

# The one key end-to-end tests store or type. It, or any 8-character piece of it, must
# never show up in a diagnostic line, a notification, an event, a page, a screenshot's
# page or a file other than the two key stores.
KNOWN_KEY = "sk-ant-api03-" + "Qm7vT2xLp9Rk4Wz8Hs6Yc3Nd5Gb1Jf0U-e_Ai7Ko2Xw"


def key_leaks(text, key=KNOWN_KEY):
    """The 8-character pieces of `key` found in `text` (str or bytes; UTF-16 too)."""
    pieces = {key[i:i + 8] for i in range(len(key) - 7)}
    if isinstance(text, bytes):
        return sorted(p for p in pieces if p.encode() in text or p.encode("utf-16-le") in text)
    return sorted(p for p in pieces if p in text)


def assert_no_key(where, text, key=KNOWN_KEY):
    found = key_leaks(text, key)
    if found:
        raise AssertionError(f"the API key shows in {where}: {found[:3]}")


def key_store_files():
    """The fallback file and the keyring's own files: the only places the key may be."""
    cfg = os.environ.get("XDG_CONFIG_HOME", os.path.join(SESSION, "home", ".config"))
    data = os.environ.get("XDG_DATA_HOME", os.path.join(SESSION, "home", ".local", "share"))
    return os.path.join(cfg, APP_ID, "anthropic.key"), os.path.join(data, "keyrings")


def assert_no_key_in_files(root=SESSION, key=KNOWN_KEY):
    """Every file under the session (home, config, caches, web storage, runtime dir)."""
    key_file, keyrings = key_store_files()
    for d, _, files in os.walk(root):
        if d == keyrings or d.startswith(keyrings + os.sep):
            continue
        for name in files:
            path = os.path.join(d, name)
            if path == key_file or not os.path.isfile(path) or os.path.islink(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue  # gone meanwhile, or a socket
            assert_no_key(path, data, key)


# Text a page shows or keeps: its markup, the values of fields that are not password
# fields (the key typed into a password field is the user's own typing), local storage.
PAGE_TEXT = """
  const fields = [...document.querySelectorAll('input, textarea')].filter((e) => e.type !== 'password');
  const stored = Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k));
  return [document.documentElement.outerHTML, document.body ? document.body.innerText : '',
          ...fields.map((e) => e.value), ...stored].join(String.fromCharCode(10));
"""


def wait_until(pred, timeout=20.0, step=0.05, what="condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = pred()
        if last:
            return last
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def run(*argv, check=True):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if check and p.returncode != 0:
        raise AssertionError(f"{argv} failed ({p.returncode}): {p.stderr.strip()}")
    return p.stdout.strip()


def write_key(key=KNOWN_KEY):
    """Puts a key in the fallback file so the key store finds one at start."""
    d = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "anthropic.key")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(key)
    return path


def remove_key():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID, "anthropic.key")
    if os.path.exists(path):
        os.unlink(path)


_counter = [0]


class Program:
    """One veltrik-test process with its control socket."""

    def __init__(self, binary=None, env=None):
        _counter[0] += 1
        self.sock_path = os.path.join(SESSION, f"ctl-{os.getpid()}-{_counter[0]}.sock")
        self.log_path = os.path.join(SESSION, f"veltrik-{_counter[0]}.log")
        full_env = dict(os.environ, VELTRIK_TEST_SOCKET=self.sock_path)
        full_env.update(env or {})
        self.log = open(self.log_path, "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([binary or os.environ["VELTRIK_TEST_BIN"]], env=full_env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self._conn = None

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def connect(self, timeout=60.0):
        def attempt():
            if not self.alive():
                raise AssertionError(f"program ended early ({self.proc.returncode}):\n{self.output()}")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.sock_path)
                return s
            except OSError:
                s.close()
                return None
        s = wait_until(attempt, timeout, what="control socket")
        s.settimeout(30)
        self._conn = (s, s.makefile("r", encoding="utf-8"))
        return self

    def request(self, req):
        if self._conn is None:
            self.connect()
        s, rf = self._conn
        s.sendall((json.dumps(req) + "\n").encode())
        line = rf.readline()
        if not line:
            raise AssertionError(f"control socket closed:\n{self.output()}")
        reply = json.loads(line)
        if req.get("op") == "snapshot" and reply.get("ok"):
            self.assert_no_key_in_pages([req["view"]])  # what the screenshot shows
        return reply

    def assert_no_key_in_pages(self, views=("settings", "progress")):
        for view in views:
            assert_no_key(f"the {view} page", self.eval(view, PAGE_TEXT))

    def eval(self, view, js):
        """Runs an async function body in a page; returns its value or raises."""
        r = self.request({"op": "eval", "view": view, "js": js})
        if not r["ok"]:
            raise AssertionError(f"eval in {view} failed: {r['error']}")
        return r["value"]

    def state(self):
        return self.request({"op": "state"})

    def emit(self, name, payload):
        return self.request({"op": "emit", "name": name, "payload": payload})

    def wait_loaded(self, timeout=60.0):
        # A hidden page may be released (or its web process end) before the test looks; a
        # request to it brings it back, as a press or the tray does for a user.
        for view in ("settings", "progress"):
            self.request({"op": "eval", "view": view, "js": "return true;"})
        try:
            st = wait_until(lambda: (lambda s: s if s["settings_loaded"] and s["progress_loaded"] else None)(self.state()),
                            timeout, what="both pages loaded")
        except AssertionError as e:
            raise AssertionError(f"{e}; state {self.state()}; program output:\n{self.output()[-3000:]}") from None
        # WebKit reports the load finished while module scripts may still be pending: wait
        # until each page's scripts have run and its bridge is in place.
        ready = "return document.readyState === 'complete' && typeof window.__veltrikDispatch === 'function';"
        for view in ("settings", "progress"):
            wait_until(lambda: self.request({"op": "eval", "view": view, "js": ready}).get("value") is True,
                       timeout, what=f"{view} page scripts")
        return st

    def wait_exit(self, timeout=10.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("program did not end")

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        """Ends the program; fails if the key reached its pages or its standard error."""
        pages_clean = None
        if self._conn and self.alive():
            try:
                self.assert_no_key_in_pages()
            except AssertionError as e:
                pages_clean = e
        if self._conn:
            self._conn[0].close()
            self._conn = None
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        assert_no_key("standard error", self.output())
        if pages_clean:
            raise pages_clean


class Panel:
    """The stand-in StatusNotifierWatcher (sni_panel watch)."""

    def __init__(self):
        self.proc = subprocess.Popen([os.environ["SNI_PANEL"], "watch"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ev = self.next_event(10)
        assert ev.get("event") == "ready", ev

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def next_event(self, timeout=10.0):
        try:
            return self.events.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the panel saw nothing")

    def registration(self, timeout=30.0):
        ev = self.next_event(timeout)
        assert ev.get("event") == "registered", ev
        return ev

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def dbus(*args):
    """sni_panel call/getall; returns the JSON reply or raises with the bus error."""
    p = subprocess.run([os.environ["SNI_PANEL"], *args], capture_output=True, text=True, timeout=30)
    out = json.loads(p.stdout) if p.stdout.strip() else {"error": p.stderr}
    if p.returncode != 0:
        raise AssertionError(f"D-Bus call {args} failed: {out.get('error')}")
    return out


class Tray:
    """Talks to a registered item the way a panel does."""

    def __init__(self, service):
        self.service = service

    def props(self):
        return dbus("getall", self.service, "/StatusNotifierItem", "org.kde.StatusNotifierItem")[0]

    def menu_path(self):
        return self.props()["Menu"]

    def activate(self):
        dbus("call", self.service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "(0, 0)")

    def layout(self):
        rev, root = dbus("call", self.service, self.menu_path(), "com.canonical.dbusmenu.GetLayout",
                         "(0, -1, @as [])")
        return root

    def menu_props(self):
        return dbus("getall", self.service, self.menu_path(), "com.canonical.dbusmenu")[0]

    def find(self, label, node=None):
        node = node or self.layout()
        mid, props, children = node
        if props.get("label") == label:
            return mid
        for c in children:
            found = self.find(label, c)
            if found is not None:
                return found
        return None

    def click(self, label):
        mid = self.find(label)
        assert mid is not None, f"no menu entry {label!r}"
        dbus("call", self.service, self.menu_path(), "com.canonical.dbusmenu.Event",
             f"({mid}, 'clicked', <int32 0>, @u 0)")


def x_windows(name, visible_only=True):
    args = ["xdotool", "search"]
    if visible_only:
        args.append("--onlyvisible")
    args += ["--name", f"^{name}$"]
    out = run(*args, check=False)
    return [int(w) for w in out.split()] if out else []


def active_window_name():
    wid = run("xdotool", "getactivewindow", check=False)
    return run("xdotool", "getwindowname", wid, check=False) if wid else ""


def xprop(wid, prop):
    return run("xprop", "-id", str(wid), prop, check=False)


class _FailuresAtOnce(unittest.TextTestResult):
    """Prints a failure's traceback where it happens as well as in the summary: a log cut to
    its start and its end still shows why a test failed."""

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.stream.writeln("\n" + self.failures[-1][1])
        self.stream.flush()

    def addError(self, test, err):
        super().addError(test, err)
        self.stream.writeln("\n" + self.errors[-1][1])
        self.stream.flush()


class ShowFailuresAtOnce(unittest.TextTestRunner):
    resultclass = _FailuresAtOnce
