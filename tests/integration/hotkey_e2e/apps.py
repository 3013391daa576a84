"""Real applications as the hotkey's target: each can show a draft, select it and give back its text."""
import os
import signal
import subprocess
import sys
import time

from desk import SESSION, Editor, sh
from shellkit import run, wait_until

_count = [0]


def _scratch(name):
    _count[0] += 1
    return os.path.join(SESSION, f"{name}-{os.getpid()}-{_count[0]}")


def _find_window(pattern, what):
    return wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name", pattern, check=False).split()[:1],
                      60, what=what)[0]


def _activate(wid):
    sh("xdotool", "windowactivate", "--sync", wid, check=False)
    wait_until(lambda: run("xdotool", "getactivewindow", check=False) == wid, 10, what="focus")


class Mousepad:
    name = "mousepad"

    def __init__(self, draft):
        self.ed = Editor(draft)

    def select(self):
        self.ed.select_all()

    def text(self):
        return self.ed.text()

    def close(self):
        self.ed.close()


class Featherpad:
    """Qt 5; read back by saving, like mousepad."""
    name = "featherpad"

    def __init__(self, draft):
        self.draft = draft
        self.path = _scratch("feather") + ".txt"
        with open(self.path, "w") as f:
            f.write(draft)
        self.proc = subprocess.Popen(["featherpad", "--standalone", self.path], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.wid = _find_window(os.path.basename(self.path), "featherpad window")
        _activate(self.wid)

    def select(self):
        _activate(self.wid)

        # Select All reaches the text only once FeatherPad has loaded the file and focused
        # its editor, and its Select All does not set PRIMARY: a copy shows the selection.
        def selected():
            sh("xdotool", "key", "--clearmodifiers", "ctrl+a")
            sh("xdotool", "key", "--clearmodifiers", "ctrl+c")
            return sh("xclip", "-o", "-selection", "clipboard", check=False) == self.draft
        wait_until(selected, 20, step=0.3, what="featherpad selection")

    def text(self):
        _activate(self.wid)
        before = os.stat(self.path).st_mtime_ns
        sh("xdotool", "key", "--clearmodifiers", "ctrl+s")
        wait_until(lambda: os.stat(self.path).st_mtime_ns != before, 10, what="featherpad saved")
        with open(self.path) as f:
            text = f.read()
        # FeatherPad ends a saved file with a line break.
        return text[:-1] if text.endswith("\n") else text

    def close(self):
        _end(self.proc)


PAGE = """<!doctype html><meta charset="utf-8"><title>vl-boot</title>
<body style="margin:0">%s
<script>
  const f = document.getElementById('f');
  const value = () => (f.value !== undefined ? f.value : f.innerText);
  const sync = () => { document.title = 'vl:' + %s + ':' + encodeURIComponent(value()); };
  f.addEventListener('input', sync);
  f.focus();
  sync();
</script>"""


class Chromium:
    """A field in a local page; its value is mirrored into the window title."""

    def __init__(self, draft, kind):
        self.kind = kind
        self.draft = draft
        self.name = f"chromium {kind}"
        tag = "<textarea id=f style='width:90vw;height:80vh'>%s</textarea>" if kind == "textarea" else \
            "<div id=f contenteditable style='width:90vw;height:80vh'>%s</div>"
        self.token = os.path.basename(_scratch("page"))
        page = self.token + ".html"
        path = os.path.join(SESSION, page)
        with open(path, "w") as f:
            f.write(PAGE % (tag % draft, repr(self.token)))
        profile = _scratch("chromium-profile")
        self.proc = subprocess.Popen(
            ["chromium", "--no-sandbox", "--no-first-run", "--password-store=basic", "--disable-gpu",
             f"--user-data-dir={profile}", f"--app=file://{path}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.wid = _find_window("vl:" + self.token, "chromium window")
        _activate(self.wid)

    def select(self):
        _activate(self.wid)
        sh("xdotool", "key", "--clearmodifiers", "ctrl+a")
        wait_until(lambda: sh("xclip", "-o", "-selection", "primary", check=False), 5, what="chromium selection")

    def value(self):
        from urllib.parse import unquote
        title = run("xdotool", "getwindowname", self.wid, check=False)
        prefix = "vl:" + self.token + ":"
        return unquote(title[len(prefix):]) if title.startswith(prefix) else title

    def text(self):
        # The title follows the field a moment after the paste's input event.
        try:
            return wait_until(lambda: (lambda v: v if v != self.draft else None)(self.value()), 5, what="field")
        except AssertionError:
            return self.value()

    def close(self):
        # Chromium's helpers share its session: end the group we started.
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)


READER = r"""
import os, signal, sys
out = sys.argv[1]
def interrupted(*_):
    with open(out + '.sigint', 'w') as f:
        f.write('SIGINT')
signal.signal(signal.SIGINT, interrupted)
sys.stdout.write('\x1b[2J\x1b[H' + sys.argv[2] + '\n')
sys.stdout.flush()
with open(out + '.ready', 'w'):
    pass
while True:
    line = sys.stdin.readline()
    if not line:
        break
    with open(out, 'a') as f:
        f.write(line)
"""


class Xfce4Terminal:
    """A program in xfce4-terminal reading its input: the draft is its first output line."""
    name = "xfce4-terminal"

    def __init__(self, draft):
        self.out = _scratch("term-input")
        script = self.out + ".py"
        with open(script, "w") as f:
            f.write(READER)
        title = os.path.basename(self.out)
        # A triple-clicked line ends in a line break, and pasting one makes xfce4-terminal ask
        # first (its unsafe-paste dialog); a person would answer it, the test turns it off.
        rc = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "terminal")
        os.makedirs(rc, exist_ok=True)
        with open(os.path.join(rc, "terminalrc"), "w") as f:
            f.write("[Configuration]\nMiscShowUnsafePasteDialog=FALSE\n")
        self.proc = subprocess.Popen(
            ["xfce4-terminal", "--disable-server", "--hide-menubar", "--hide-toolbar", "--hide-scrollbar",
             "--geometry=80x8", f"--title={title}", "-x", sys.executable, script, self.out, draft],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wid = _find_window(title, "terminal window")
        wait_until(lambda: os.path.exists(self.out + ".ready"), 20, what="program in the terminal")
        _activate(self.wid)

    def select(self):
        _activate(self.wid)
        # A triple click on the first row selects that line.
        sh("xdotool", "mousemove", "--window", self.wid, "30", "8")
        sh("xdotool", "click", "--repeat", "3", "--delay", "80", "1")
        wait_until(lambda: sh("xclip", "-o", "-selection", "primary", check=False).strip(), 5,
                   what="terminal selection")

    def text(self):
        """What the program read: the pasted text ends its line once Return is typed."""
        _activate(self.wid)
        sh("xdotool", "key", "--clearmodifiers", "Return")
        return program_input(self.out)

    def interrupted(self):
        return os.path.exists(self.out + ".sigint")


def program_input(out):
    """What the READER program in a terminal has read, once it has read a line."""
    wait_until(lambda: os.path.exists(out) and open(out).read().strip(), 10, what="program input")
    with open(out) as f:
        return "".join(line for line in f.read().splitlines() if line.strip())

    def close(self):
        _end(self.proc)


def _end(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
