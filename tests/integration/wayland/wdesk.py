"""Helpers for runs in the sway test desktop (tests/harness/sway-session.sh): the test's
keyboard and pointer, sway's window tree, the Wayland clipboard, editors and a terminal."""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "hotkey_e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))

import desk  # noqa: E402
from apps import READER, _end as end, program_input  # noqa: E402
from mockctl import MockApi  # noqa: E402
from shellkit import Panel, run, wait_until, write_key  # noqa: E402

SESSION = os.environ.get("VL_SESSION_DIR", "/tmp")
_count = [0]


def scratch(name):
    _count[0] += 1
    return os.path.join(SESSION, f"{name}-{os.getpid()}-{_count[0]}")


def sh(*argv, input=None, check=True, binary=False, env=None):
    p = subprocess.run(argv, input=input, capture_output=True, timeout=30, text=not binary, env=env)
    if check and p.returncode != 0:
        raise AssertionError(f"{argv} failed: {p.stderr}")
    return p.stdout


# --- keys and pointer ---------------------------------------------------------------------

class Keyboard:
    """The test's one virtual keyboard (and pointer), alive for the whole test process: a
    keyboard made per chord loses its first key. Each command returns once sway has its events."""

    _one = None

    @classmethod
    def get(cls):
        if cls._one is None or cls._one.proc.poll() is not None:
            cls._one = cls()
        return cls._one

    def __init__(self):
        self.proc = subprocess.Popen([os.environ["VL_VKBD"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        line = self.proc.stdout.readline().strip()
        assert line == "ready", f"test keyboard: {line!r}"

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        if reply.startswith("stamp "):
            ms = float(reply.split()[1])
            assert self.proc.stdout.readline().strip() == "ok"
            return ms
        assert reply == "ok", f"test keyboard, {line!r}: {reply!r}"
        return None


def key(chord):
    Keyboard.get().cmd("key " + chord)


def keys_down(*names):
    Keyboard.get().cmd("down " + " ".join(names))


def keys_up(*names):
    Keyboard.get().cmd("up " + " ".join(names))


def type_text(text):
    Keyboard.get().cmd("type " + text)


def click(x, y, times=1):
    Keyboard.get().cmd(f"click {x} {y} {times}")


def stamp():
    """The keyboard tool's monotonic clock (ms), the same clock as time.monotonic()."""
    return Keyboard.get().cmd("stamp")


def press_hotkey(hold_ms=0):
    """Ctrl+Alt+P as a person types it; with hold_ms, Ctrl and Alt stay down that long after P
    is released (the person's hand still on them while the run copies and pastes)."""
    keys_down("ctrl", "alt")
    key("p")
    if hold_ms:
        time.sleep(hold_ms / 1000.0)  # the scenario itself: keys held, not a wait for state
    keys_up("alt", "ctrl")


def program_services(test):
    """What a run of the program needs around it, ended with the test: a tray host (so no
    settings window at start), a stored key, an echoing mock API and the notification recorder."""
    test.panel = Panel()
    test.addCleanup(test.panel.stop)
    key_file = write_key()
    test.addCleanup(lambda: os.path.exists(key_file) and os.unlink(key_file))
    test.mock = MockApi(echo=True)
    test.addCleanup(test.mock.stop)
    test.notes = desk.Notifications()
    test.addCleanup(test.notes.close)


# --- sway ---------------------------------------------------------------------------------

def swaymsg(*args):
    return sh("swaymsg", "--", *args)


# The test build keeps one instance per session only when asked (tests run several programs).
SINGLE = {"VELTRIK_TEST_SINGLE_INSTANCE": "1"}


def bind_enhance(binary, chord="Ctrl+Alt+p"):
    """The line a user adds to the sway configuration, applied to the running session."""
    swaymsg("bindsym", "--no-warn", chord, "exec", "env", "VELTRIK_TEST_SINGLE_INSTANCE=1", binary, "--enhance")


def start_again(binary, *args):
    """A later start of the program, handing its request to the running one."""
    return sh(binary, *args, env=dict(os.environ, **SINGLE))


def windows():
    """Every window of the tree: con_id, app_id (native) or class (XWayland), title, focus."""
    out = []

    def walk(n):
        if n.get("pid") and n.get("type") in ("con", "floating_con"):
            props = n.get("window_properties") or {}
            out.append({"id": n["id"], "app_id": n.get("app_id"), "class": props.get("class"),
                        "name": n.get("name") or "", "focused": n.get("focused"), "pid": n["pid"],
                        "shell": n.get("shell"), "rect": n.get("rect"), "window_rect": n.get("window_rect"),
                        "visible": n.get("visible")})
        for c in n.get("nodes", []) + n.get("floating_nodes", []):
            walk(c)
    walk(json.loads(sh("swaymsg", "-t", "get_tree", "-r")))
    return out


def focused():
    return next((w for w in windows() if w["focused"]), None)


def wait_window(title_part, what, timeout=60):
    return wait_until(lambda: next((w for w in windows() if title_part in w["name"]), None), timeout, what=what)


def focus(con_id):
    swaymsg(f"[con_id={con_id}]", "focus")
    wait_until(lambda: (focused() or {}).get("id") == con_id, 10, what=f"focus on window {con_id}")


def record_binding(app, binary, chord, recorded):
    """Opens the settings window (a later start asks for it), starts the page's recorder and
    types `chord` on the test's keyboard until recorded() returns a value, which it returns.
    The recorder ignores the first moments of a recording: the chord is typed again until
    it lands."""
    start_again(binary, "--settings")
    win = wait_until(lambda: next((w for w in windows() if w["pid"] == app.pid), None), 20, what="settings window")
    wait_until(lambda: (focused() or {}).get("id") == win["id"], 10, what="settings window focused")
    app.eval("settings", "const i = document.getElementById('hotkey-input'); i.focus(); i.click(); return true;")
    wait_until(lambda: app.eval("settings", "return document.getElementById('hotkey-input')"
                                            ".classList.contains('recording');"), 10, what="recording")

    def typed():
        key(chord)
        return wait_until_or_none(recorded, 1.0)
    return wait_until(typed, 10, step=0, what="recorded binding")


# --- clipboard ----------------------------------------------------------------------------

def _paste(args, binary, limit=30.0):
    """wl-paste's reading. A GTK owner that gives the selection up just as a request reaches it
    never answers that request: a read that gets no answer in 2 s is asked anew, up to `limit`."""
    end_at = time.monotonic() + limit
    while True:
        try:
            p = subprocess.run(["wl-paste", "-n", *args], capture_output=True, timeout=2, text=not binary)
        except subprocess.TimeoutExpired:
            if time.monotonic() > end_at:
                raise AssertionError(f"wl-paste {' '.join(args)} got no answer in {limit:.0f} s") from None
            continue
        if p.returncode != 0:
            return b"" if binary else ""
        return p.stdout


def primary_text():
    """The primary selection's text, "" when there is none (GTK drops it on deselect)."""
    return _paste(["--primary"], False)


class Clipboard:
    @staticmethod
    def types():
        out = _paste(["-l"], False)
        return [t for t in out.splitlines() if t]

    @staticmethod
    def get(mime="text/plain;charset=utf-8"):
        return _paste(["-t", mime], True)

    @staticmethod
    def text():
        """wl-paste's pick of the offered forms (an image's bytes when there is no text)."""
        return _paste([], True).decode("utf-8", "replace")


class ClipboardOwner(desk.ClipboardOwner):
    """Another client owning the Wayland clipboard with the given formats ({mime: bytes})."""

    def __init__(self, formats):
        super().__init__(formats, [os.environ["VL_WLCLIP"]])


def set_clipboard_text(text):
    owner = ClipboardOwner({"text/plain;charset=utf-8": text.encode(), "text/plain": text.encode(),
                            "UTF8_STRING": text.encode()})
    wait_until(lambda: Clipboard.text() == text, 5, what="clipboard set")
    return owner


# --- applications -------------------------------------------------------------------------

def _app_env(backend, home):
    env = dict(os.environ, GSETTINGS_BACKEND="memory", GDK_BACKEND=backend)
    # A home of its own: nothing of an earlier editor (a session to restore) is found.
    env.update(XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    return env


class Editor(desk.Editor):
    """mousepad on a file of its own, native Wayland (backend "wayland") or in XWayland ("x11").
    Its text is read through the primary selection, which GTK holds exactly while text is
    selected: that shows a key has landed, without waiting a fixed time."""

    def __init__(self, text, backend="wayland"):
        self.path = scratch("draft") + ".txt"
        with open(self.path, "w") as f:
            f.write(text)
        self.proc = subprocess.Popen(["mousepad", "--disable-server", self.path], env=_app_env(backend, scratch("home")),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_window(os.path.basename(self.path), "editor window")
        self.id = self.window["id"]
        got = self.wait_text(text)
        assert got == text, f"the editor shows {got!r}, not its file"

    def focus(self):
        if (focused() or {}).get("id") != self.id:
            focus(self.id)

    def deselect(self):
        self.focus()

        def cleared():
            key("ctrl+End")
            return wait_until_or_none(lambda: primary_text() == "", 1.0)
        wait_until(cleared, 10, step=0, what="editor selection cleared")

    def select_all(self):
        """Selects the whole text; returns it once the selection is in place. A window that has
        just taken the focus may drop its first keys: Ctrl+A again until the selection shows."""
        self.deselect()
        return self._select()

    def _select(self):
        def selected():
            key("ctrl+a")
            return wait_until_or_none(primary_text, 1.0)
        return wait_until(selected, 15, step=0, what="editor selection")

    def text(self):
        self.deselect()
        try:
            got = self._select()
        except AssertionError:
            return ""  # an empty text has nothing to select
        self.deselect()  # the primary selection is free for the next reader
        return got

    def close(self):
        end(self.proc)


def wait_until_or_none(pred, timeout, step=0.05):
    end_at = time.monotonic() + timeout
    while time.monotonic() < end_at:
        got = pred()
        if got:
            return got
        time.sleep(step)
    return None


class FootTerminal:
    """A program in foot (native Wayland) reading its input; the draft is its first line."""

    def __init__(self, draft):
        self.draft = draft
        self.out = scratch("term-input")
        script = self.out + ".py"
        with open(script, "w") as f:
            f.write(READER)
        title = os.path.basename(self.out)
        cfg = self.out + ".ini"
        with open(cfg, "w") as f:
            f.write("[main]\nfont=monospace:size=12\n")
        self.proc = subprocess.Popen(["foot", "-c", cfg, "-T", title, "-a", "foot", sys.executable, script, self.out,
                                      draft], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_window(title, "foot window")
        self.id = self.window["id"]
        wait_until(lambda: os.path.exists(self.out + ".ready"), 20, what="program in the terminal")

    def select(self):
        """A triple click on the first row selects that line (again until the selection shows:
        the window may still be settling into its place)."""
        focus(self.id)

        def selected():
            w = next(w for w in windows() if w["id"] == self.id)
            x, y = w["rect"]["x"] + w["window_rect"]["x"], w["rect"]["y"] + w["window_rect"]["y"]
            click(x + 20, y + 8, 3)
            return wait_until_or_none(lambda: primary_text().strip() == self.draft, 1.0)
        wait_until(selected, 10, step=0, what="terminal selection")

    def text(self):
        """What the program read: the pasted text ends its line once Return is typed."""
        focus(self.id)
        key("Return")
        return program_input(self.out)

    def interrupted(self):
        return os.path.exists(self.out + ".sigint")

    def close(self):
        end(self.proc)

