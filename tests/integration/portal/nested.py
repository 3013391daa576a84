"""The nested desktop of sway-session.sh --nested: weston (kiosk shell: the newest window is
full screen and has the focus) in a sway window, with an XWayland of its own that hands its
CLIPBOARD to the focused Wayland window and back, as GNOME's and KDE's do. The test's keyboard
types on sway's seat, which reaches weston's focused window: on the portal stand-in's keyboard,
the one the portal's keys come from (sway hands weston a new keymap whenever the typing keyboard
changes)."""
import os
import subprocess
import time

from portalctl import StandIn
from wdesk import end, scratch, wait_until, wait_until_or_none


def key(chord):
    StandIn().key(chord)

X11 = {"DISPLAY": os.environ.get("VL_NESTED_DISPLAY", "")}


def clipboard_text(limit=30.0):
    """The CLIPBOARD's text as an X11 client of weston's XWayland sees it, "" when there is none.
    An owner that gives the selection up just as a request reaches it never answers that
    request: a read that gets no answer in 2 s is asked anew, up to `limit`."""
    end_at = time.monotonic() + limit
    while True:
        try:
            p = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=2,
                               env=dict(os.environ, **X11))
        except subprocess.TimeoutExpired:
            if time.monotonic() > end_at:
                raise AssertionError(f"xclip -o got no answer in {limit:.0f} s") from None
            continue
        return p.stdout.decode("utf-8", "replace") if p.returncode == 0 else ""


class ClipboardText:
    """An X11 client owning the CLIPBOARD with a text, until another copy or close()."""

    def __init__(self, text):
        self.proc = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, **X11))
        self.text = text
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        wait_until(lambda: clipboard_text() == text, 10, what="clipboard set")

    def close(self):
        end(self.proc)


class Editor:
    """mousepad, native Wayland in weston, on a file of its own. Its text is read by copying it
    (Ctrl+A, Ctrl+C typed by the test) over a probe on the clipboard: the clipboard changes
    once the keys have landed, instead of a fixed wait."""

    def __init__(self, text):
        self.path = scratch("draft") + ".txt"
        with open(self.path, "w") as f:
            f.write(text)
        home = scratch("home")
        env = dict(os.environ, WAYLAND_DISPLAY=os.environ["VL_NESTED_WAYLAND_DISPLAY"], GDK_BACKEND="wayland",
                   GSETTINGS_BACKEND="memory", XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"), **X11)
        self.proc = subprocess.Popen(["mousepad", "--disable-server", self.path], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        # Ready once its window has the focus and answers keys; a first start under load is slow.
        self.assert_text(text, timeout=60)

    def select_all(self):
        """Selects the whole text; returns it once the selection is in place (it has been copied:
        set the clipboard a test needs afterwards)."""
        return self._copy_all()

    def deselect(self):
        # Typed after the copy that showed the editor takes keys, and before anything the
        # test types next: sway hands the keys on in that order.
        key("ctrl+End")

    def text(self, timeout=15):
        got = self._copy_all(timeout)
        self.deselect()
        return got

    def assert_text(self, expected, timeout=15):
        """Waits until the text is `expected` (a paste lands a little after Ctrl+V)."""
        last = [None]

        def same():
            last[0] = self.text(timeout)
            return last[0] == expected
        try:
            wait_until(same, timeout, step=0.1, what="editor text")
        except AssertionError:
            raise AssertionError(f"the editor shows {last[0]!r}, expected {expected!r}") from None

    def _copy_all(self, timeout=15):
        probe = ClipboardText(f"probe {os.getpid()} {id(self)}")

        def changed():
            got = clipboard_text()
            return got if got != probe.text else None

        def copied():
            key("ctrl+a")
            key("ctrl+c")
            return wait_until_or_none(changed, 1.0)
        try:
            return wait_until(copied, timeout, step=0, what="editor copy")
        finally:
            probe.close()

    def close(self):
        end(self.proc)
