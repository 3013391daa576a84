"""Wine's desktop as a hotkey run sees it: `wine notepad`, veltrik.exe, another program on
the clipboard (clip_tool) and a reader of windows (notepad_probe), on the display of the
session this runs in (tests/harness/desktop-session.sh). Shared by the end-to-end test and
the Wine benchmark. Every wait polls what it names; none is a fixed pause.

Needs WINE_RUN (cmake/wine-run.sh), VL_WINE_ROOT (the build folder), VELTRIK_EXE,
NOTEPAD_PROBE and CLIP_TOOL.
"""
import os
import re
import shutil
import subprocess
import tempfile
import time

NOTEPAD = "Untitled - Notepad"
# What a run leaves on the clipboard is compared format by format, as bytes.
FORMATS = ["CF_UNICODETEXT", "Veltrik Test Format", "CF_HDROP"]
# Only the run's marker carries these: none may be left on the user's clipboard.
MARKER_FORMATS = ["ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
                  "CanUploadToCloudClipboard"]


class Timeout(AssertionError):
    pass


def wait_until(check, timeout, what, step=0.05):
    """Polls `check` until it returns something true, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout("timed out after %ds waiting for %s" % (timeout, what))
        time.sleep(step)


def wine_env():
    env = dict(os.environ)
    env["WINEPREFIX"] = os.path.join(os.environ["VL_WINE_ROOT"], "wine-prefix")
    return env


def wine(*args, check=False, timeout=60):
    """Runs a Windows program to its end; (exit code, standard output as text). Its output
    goes through files, never pipes: the Wine services a program may start keep a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        rc = subprocess.run([os.environ["WINE_RUN"], *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                            env=wine_env(), timeout=timeout, check=False).returncode
        out.seek(0)
        err.seek(0)
        text = out.read().decode("utf-8", "replace")
        if check and rc:
            raise AssertionError("%s exited %d: %s" % (args, rc, err.read().decode("utf-8", "replace")))
    return rc, text


def probe(*args):
    return wine(os.environ["NOTEPAD_PROBE"], *args)


def clip(*args):
    return wine(os.environ["CLIP_TOOL"], *args)


def wineserver_wait():
    """The prefix's processes from an earlier program are gone: Wine's desktop process (which
    shows the tray and its balloons) is then made anew on this display."""
    subprocess.run(["wineserver", "-w"], env=wine_env(), timeout=120, check=False)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=False).stdout.strip()


# ---- the clipboard ------------------------------------------------------------------------

def clipboard_dump(names=FORMATS):
    """Each format's bytes as hex, "-" when absent. Waits while another program (Wine's own
    bridge to the X11 clipboard among them) has the clipboard open."""

    def dump():
        rc, out = clip("dump", *names)
        lines = out.splitlines()
        return dict(zip(names, lines)) if rc == 0 and len(lines) == len(names) else None

    return wait_until(dump, 10, "the clipboard to open")


def clipboard_text():
    """CF_UNICODETEXT as text; None when there is none."""
    hexed = clipboard_dump(["CF_UNICODETEXT"])["CF_UNICODETEXT"]
    return None if hexed == "-" else bytes.fromhex(hexed).decode("utf-16-le").split("\0")[0]


class ClipboardHold:
    """Another process holds the clipboard open for `ms` from the moment it is seen to."""

    def __init__(self, ms):
        self.dir = tempfile.mkdtemp(prefix="vl-hold-")
        self.ready = os.path.join(self.dir, "holding")
        self.out = os.path.join(self.dir, "released")
        with open(self.out, "wb") as out:
            self.proc = subprocess.Popen([os.environ["WINE_RUN"], os.environ["NOTEPAD_PROBE"], "hold", str(ms),
                                          winpath(self.ready)], env=wine_env(), stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.ready) or self.proc.poll() is not None, 30, "the clipboard held",
                   step=0.01)
        if not os.path.exists(self.ready):
            raise AssertionError("the holder could not open the clipboard (exit %s)" % self.proc.returncode)

    def released(self):
        """When the holder let go, on the program's timeline clock."""
        rc = self.proc.wait(timeout=30)
        with open(self.out) as f:
            text = f.read().strip()
        shutil.rmtree(self.dir)
        if rc:
            raise AssertionError("the holder failed (exit %d)" % rc)
        return float(text)


def winpath(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + path.replace("/", "\\")


# ---- notepad ------------------------------------------------------------------------------

class Notepad:
    def __init__(self):
        self.proc = subprocess.Popen([os.environ["WINE_RUN"], "notepad"], env=wine_env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: probe("text")[0] == 0, 60, "notepad's window")
        self.xid = wait_until(lambda: xdotool("search", "--name", "^" + NOTEPAD + "$").split("\n")[0], 30,
                              "notepad's X window")
        self.focus()

    def focus(self):
        """Notepad has the X focus and is Wine's foreground window."""
        xdotool("windowactivate", self.xid)
        try:
            wait_until(lambda: xdotool("getwindowfocus", "getwindowname") == NOTEPAD, 30, "notepad to have the X focus")
        except Timeout as e:
            raise Timeout("%s; the focus is on %r, Wine's foreground is %r" % (
                e, xdotool("getwindowfocus", "getwindowname"), probe("foreground")[1])) from None
        wait_until(lambda: probe("foreground")[1] == NOTEPAD, 30, "notepad in the foreground")

    def text(self):
        rc, out = probe("text")
        return out if rc == 0 else None

    def selection(self):
        return probe("selection")[1]

    def type_and_select(self, text):
        """Types `text` over whatever notepad held (ASCII, one line) and selects all of it."""
        xdotool("key", "ctrl+a")
        wait_until(lambda: self.selection() == "0 %d" % len(self.text()), 10, "notepad's old text selected")
        xdotool("type", "--delay", "5", text)
        wait_until(lambda: self.text() == text, 30, "the typed text in notepad")
        xdotool("key", "ctrl+a")
        wait_until(lambda: self.selection() == "0 %d" % len(text), 10, "the text selected")

    def caret_at_end(self):
        n = len(self.text())
        probe("select", str(n), str(n))
        wait_until(lambda: self.selection() == "%d %d" % (n, n), 10, "nothing selected")

    def close(self):
        if self.proc.poll() is None:
            probe("close")
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class OtherWindow:
    """A window of another program with an empty text field, in front of notepad."""

    TITLE = "Another program"

    def __init__(self):
        self.proc = subprocess.Popen([os.environ["WINE_RUN"], os.environ["NOTEPAD_PROBE"], "window", self.TITLE],
                                     env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xid = wait_until(lambda: xdotool("search", "--name", "^" + self.TITLE + "$").split("\n")[0], 30,
                         "the other window")
        xdotool("windowactivate", xid)
        wait_until(lambda: probe("foreground")[1] == self.TITLE, 30, "the other window in the foreground")

    def text(self):
        return probe("text", self.TITLE)[1]

    def close(self):
        if self.proc.poll() is None:
            probe("close", self.TITLE)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def balloons():
    return probe("balloons")[1].splitlines()


def press_hotkey(hold_ms=0):
    """Ctrl+Alt+P to the focused window (Wine takes a hotkey only while one of its windows
    has the X focus). With hold_ms, Ctrl and Alt stay down that long after P is released:
    the length is the test's input, not a wait. Returns when the release began, on the
    program's timeline clock (Wine's steady clock is CLOCK_MONOTONIC_RAW)."""
    if not hold_ms:
        xdotool("key", "ctrl+alt+p")
        return None
    xdotool("keydown", "Control_L", "Alt_L", "p")
    xdotool("keyup", "p")
    time.sleep(hold_ms / 1000.0)
    released = time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0
    xdotool("keyup", "Alt_L", "Control_L")
    return released


def hotkey_taken():
    """Whether a program holds Ctrl+Alt+P (another registration of it is refused)."""
    return probe("hotkey-taken")[0] == 0


# ---- the program --------------------------------------------------------------------------

class Veltrik:
    """veltrik.exe pointed at the mock, its standard error in a file (with the run's timeline)."""

    def __init__(self, mock, workdir):
        self.err_path = os.path.join(workdir, "veltrik.err")
        env = wine_env()
        env.update({"VELTRIK_HOSTED_URL": mock.url("/v1/enhance"), "VELTRIK_ANTHROPIC_URL": mock.url("/v1/messages"),
                    "VELTRIK_TIMELINE": "1"})
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([os.environ["WINE_RUN"], os.environ["VELTRIK_EXE"]], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err)
        wait_until(lambda: self.proc.poll() is not None or hotkey_taken(), 60, "veltrik.exe's hotkey")
        if self.proc.poll() is not None:
            raise AssertionError("veltrik.exe ended at start (%d): %s" % (self.proc.returncode, self.output()))
        # The key is read before the hotkey is registered. Without one, the settings notice
        # (a message box) comes up in front: it is put away.
        first_read = re.search(r"^\[key\] read: (keyring HIT|file HIT|file MISS)", self.output(), re.M)
        if first_read and first_read.group(1) == "file MISS":
            wait_until(lambda: probe("dismiss", "Veltrik")[0] == 0, 30, "the settings notice")
            # Gone before anything else is brought to the front: the window manager hands the
            # focus on as the box closes.
            wait_until(lambda: probe("dismiss", "Veltrik")[0] == 2, 30, "the settings notice to close")

    def output(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def timeline(self):
        """[(ms, step)] from the program's timeline lines, in order."""
        return [(float(m.group(1)), m.group(2)) for m in re.finditer(r"^\[timeline\] ([0-9.]+) (.*?)\r?$",
                                                                      self.output(), re.M)]

    def runs_over(self):
        return sum(1 for _, step in self.timeline() if step == "run: over, clipboard put back")

    def wait_run_over(self, count):
        wait_until(lambda: self.runs_over() >= count, 60, "run %d to end" % count)

    def quit(self):
        if self.proc.poll() is None:
            wine(os.environ["VELTRIK_EXE"], "--quit")
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()
        return self.proc.returncode
