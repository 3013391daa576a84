"""Helpers for end-to-end hotkey runs: a real editor, the clipboard, notifications, layouts."""
import ctypes
import functools
import html
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))

from shellkit import assert_no_key, run, wait_until  # noqa: E402

SESSION = os.environ.get("VL_SESSION_DIR", "/tmp")


def sh(*argv, input=None, check=True, binary=False):
    p = subprocess.run(argv, input=input, capture_output=True, timeout=30, text=not binary)
    if check and p.returncode != 0:
        raise AssertionError(f"{argv} failed: {p.stderr}")
    return p.stdout


class Editor:
    """mousepad on a file of its own. Its selection is read through PRIMARY, which GTK's
    text view owns exactly while text is selected: that is how a test sees that a key
    press has landed, instead of waiting a fixed time."""

    _n = [0]

    def __init__(self, text):
        Editor._n[0] += 1
        self.path = os.path.join(SESSION, f"draft-{os.getpid()}-{Editor._n[0]}.txt")
        with open(self.path, "w") as f:
            f.write(text)
        self.proc = subprocess.Popen(["mousepad", "--disable-server", self.path], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        name = os.path.basename(self.path)
        self.wid = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name", name, check=False).split()[:1],
                              60, what="editor window")[0]  # a first start under load is slow
        # Ready once it has the file loaded, the focus, and answers keys.
        got = self.wait_text(text)
        assert got == text, f"the editor shows {got!r}, not its file"

    def focus(self):
        sh("xdotool", "windowactivate", "--sync", self.wid, check=False)
        try:
            wait_until(lambda: run("xdotool", "getactivewindow", check=False) == self.wid, 10, what="editor focus")
        except AssertionError as e:
            active = run("xdotool", "getactivewindow", "getwindowname", check=False)
            wm = run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)
            raise AssertionError(f"{e}; editor {self.wid}, active window {active!r}, window manager {wm!r}, "
                                 f"openbox pids {run('pgrep', '-x', 'openbox', check=False)!r}") from None

    def select_all(self):
        """Selects the whole text and returns it once the selection is in place."""
        self.deselect()
        sh("xdotool", "key", "--clearmodifiers", "ctrl+a")
        return wait_until(primary_text, 10, what="editor selection")

    def deselect(self):
        self.focus()
        sh("xdotool", "key", "--clearmodifiers", "ctrl+End")
        wait_until(lambda: primary_text() == "", 10, what="editor selection cleared")

    def text(self):
        """The whole text (selected, then read through PRIMARY; an empty text reads empty)."""
        self.focus()
        sh("xdotool", "key", "--clearmodifiers", "ctrl+End")
        wait_until(lambda: primary_text() == "", 10, what="editor selection cleared")
        sh("xdotool", "key", "--clearmodifiers", "ctrl+a")
        try:
            return wait_until(primary_text, 5, what="editor selection")
        except AssertionError:
            return ""

    def wait_text(self, expected, timeout=15):
        """The text once it equals `expected` (a paste lands a little after Ctrl+V), else
        the last text read, for the caller's assertion to show."""
        last = [None]

        def same():
            last[0] = self.text()
            return last[0] == expected
        try:
            wait_until(same, timeout, step=0.1, what=f"editor text {expected!r}")
        except AssertionError:
            if last[0] is None:
                raise  # the text could not be read at all: say why
        return last[0]

    def assert_text(self, expected):
        got = self.wait_text(expected)
        if got != expected:
            raise AssertionError(f"the editor shows {got!r}, expected {expected!r}")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def primary_text():
    """The PRIMARY selection's text, "" when nobody owns it."""
    return read_selection("primary")


def read_selection(name, target=None, binary=False, limit=30.0):
    """xclip's reading of a selection. xclip waits for an answer without a limit of its own, and
    a GTK program that gives the selection up just as a request reaches it drops that request:
    when the owner changes while xclip waits, the request is lost and is asked anew. An owner
    that keeps the selection and does not answer within `limit` fails the test, with what that
    owner was doing."""
    argv = ["xclip", "-o", "-selection", name] + (["-t", target] if target else [])
    end = time.monotonic() + limit
    while True:
        owner = owner_window(name.upper())
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=not binary)
        got = []
        reader = threading.Thread(target=lambda: got.append(p.communicate()[0]), daemon=True)
        reader.start()  # a large answer fills the pipe: read it while waiting
        while reader.is_alive() and time.monotonic() < end and owner_window(name.upper()) == owner:
            reader.join(0.02)
        if not reader.is_alive():
            return got[0]
        p.kill()
        reader.join()
        if owner_window(name.upper()) == owner:
            raise AssertionError(f"reading {name.upper()} got no answer in {limit:.0f} s; "
                                 f"owner: {selection_owner(name.upper())}")
        # The owner changed while xclip waited: that request will never be answered; ask anew.


def owner_window(name):
    x11 = _xlib()
    d = x11.XOpenDisplay(None)
    owner = x11.XGetSelectionOwner(d, x11.XInternAtom(d, name.encode(), 0))
    x11.XCloseDisplay(d)
    return owner


@functools.cache
def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def selection_owner(name):
    """The selection's owner window, the program behind it and what that program was doing."""
    owner = owner_window(name)
    if not owner:
        return "none"
    pid = run("xdotool", "getwindowpid", str(owner), check=False).strip()
    about = f"window {owner:#x}, pid {pid or '?'}"
    if pid:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/wchan") as f:
                wchan = f.read()
            about += f", {stat[stat.index('(') : stat.rindex(')') + 3]}, waiting in {wchan or '-'}"
        except OSError:
            about += ", gone"
        try:  # the owner's main thread, when a debugger is at hand
            bt = subprocess.run(["gdb", "-p", pid, "-batch", "-ex", "bt 25"], capture_output=True, text=True,
                                timeout=30).stdout
            about += "\n" + "\n".join(line for line in bt.splitlines() if line.startswith("#"))
        except (OSError, subprocess.TimeoutExpired):
            pass
    return about


def press_hotkey(hold_ms=0):
    if hold_ms:
        sh("xdotool", "keydown", "ctrl+alt+p")
        time.sleep(hold_ms / 1000.0)
        sh("xdotool", "keyup", "ctrl+alt+p")
    else:
        sh("xdotool", "key", "ctrl+alt+p")


def set_clipboard_text(text):
    """xclip stays in the background to serve the selection: do not wait on its pipes."""
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(text.encode(), timeout=10)
    wait_until(lambda: Clipboard.text() == text, 5, what="clipboard set")


class Clipboard:
    @staticmethod
    def targets():
        out = sh("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS", check=False)
        return [t for t in out.split() if t]

    @staticmethod
    def get(target="UTF8_STRING"):
        return read_selection("clipboard", target, binary=True)

    @staticmethod
    def text():
        return Clipboard.get().decode("utf-8", "replace")


class ClipboardOwner:
    """Another client owning the clipboard with the given targets ({target: bytes}). `command`
    serves them from TARGET=FILE arguments and prints "ready" (an X11 owner unless told)."""

    def __init__(self, targets, command=None):
        args = list(command or [os.environ["X11_SERVICES_TEST"], "--serve-clipboard"])
        for i, (t, data) in enumerate(targets.items()):
            p = os.path.join(SESSION, f"clip-{os.getpid()}-{i}")
            with open(p, "wb") as f:
                f.write(data)
            args.append(f"{t}={p}")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        assert line == "ready", line

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


PROBE = "vl-monitor-probe"


class Notifications:
    """Records Notify calls on the session bus (title, body) with busctl monitor."""

    def __init__(self):
        self.items = []
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self.proc = subprocess.Popen(
            ["busctl", "--user", "monitor", "--json=short", "--match",
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            env=dict(os.environ))
        threading.Thread(target=self._read, daemon=True).start()
        # Recording once a probe of our own is seen (probes are not recorded).
        wait_until(lambda: sh("notify-send", PROBE, "monitor ready", check=False) is not None and self._ready.is_set(),
                   10, step=0.2, what="notification monitor")

    def _read(self):
        for line in self.proc.stdout:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            data = msg.get("payload", {}).get("data")
            if isinstance(data, list) and len(data) > 4 and data[3] == PROBE:
                self._ready.set()
            elif isinstance(data, list) and len(data) > 4:
                # Bodies travel as markup (escaped by the sender); compare the shown text.
                with self._lock:
                    self.items.append((data[3], html.unescape(data[4])))

    def wait_for(self, title, timeout=15):
        def find():
            with self._lock:
                return [n for n in self.items if n[0] == title]
        return wait_until(find, timeout, what=f"notification {title!r}")[0]

    def titles(self):
        with self._lock:
            return [t for t, _ in self.items]

    def close(self):
        """Stops recording; fails if a notification carried the API key."""
        self.proc.terminate()
        self.proc.wait(5)
        with self._lock:
            assert_no_key("a notification", json.dumps(self.items, ensure_ascii=False))


def set_layout(layouts, group=0):
    """setxkbmap, then lock the keyboard group (e.g. the ru group of us,ru)."""
    sh("setxkbmap", "-layout", layouts)
    if group:
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x11.XOpenDisplay(None)
        assert x11.XkbLockGroup(d, 0x100, group)  # XkbUseCoreKbd
        x11.XSync(d, 0)
        x11.XCloseDisplay(d)


def copyq_history():
    """CopyQ's history, newest first."""
    out = run("copyq", "eval", "--", "var r=[]; for (var i=0;i<size();++i) r.push(str(read(i))); r.join('\\n---\\n')",
              check=False)
    return out.split("\n---\n")


def end_copyq(proc):
    run("copyq", "exit", check=False)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def wait_until_copyq_records(set_text):
    """CopyQ's monitor only sees changes made after it subscribed, and says nothing when it
    has: offer a new text (through `set_text`) on every probe until one is in the history."""
    probe = 0

    def recorded():
        nonlocal probe
        probe += 1
        text = f"seen by copyq {probe}"
        set_text(text)
        end = time.monotonic() + 2
        while time.monotonic() < end:
            if text in copyq_history():
                return True
        return False

    wait_until(recorded, 30, step=0, what="copyq watching the clipboard")
