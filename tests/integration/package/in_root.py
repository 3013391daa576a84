#!/usr/bin/env python3
"""Runs inside the clean root, under dbus-run-session, with the package installed by apt:
the installed program in a headless X session, a stand-in panel, a text field holding a
draft, and the mock API. Each step waits on what can be seen from outside the program.
Arguments: paths that must not exist here (the build and source trees)."""
import json
import os
import queue
import subprocess
import sys
import threading
import time
import urllib.request

HERE = "/opt/vl-test"
APP_ID = "app.veltrik.desktop.client"
DRAFT = "write a haiku about tea"
REPLY = "Enhanced: a haiku about green tea, three lines"
PROCS = []


def fail(what):
    print(f"FAIL: {what}", flush=True)
    raise SystemExit(1)


def ok(what):
    print(f"ok: {what}", flush=True)


def wait_until(pred, timeout, what):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = pred()
        if last:
            return last
        time.sleep(0.05)
    fail(f"timed out waiting for {what} (last: {last!r})")


def out(*argv):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout.strip()


def start(argv, **kw):
    p = subprocess.Popen(argv, **kw)
    PROCS.append(p)
    return p


class Lines:
    """A process's standard output, line by line, read in the background."""

    def __init__(self, proc):
        self.q = queue.Queue()
        threading.Thread(target=lambda: [self.q.put(line.rstrip("\n")) for line in proc.stdout], daemon=True).start()

    def wait_for(self, pred, timeout, what):
        end = time.monotonic() + timeout
        while True:
            try:
                line = self.q.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                fail(f"timed out waiting for {what}")
            if pred(line):
                return line


def windows(name):
    rc, o = out("xdotool", "search", "--onlyvisible", "--name", f"^{name}$")
    return [int(w) for w in o.split()] if rc == 0 and o else []


def distinct_colours(wid):
    """How many colours the window's pixels hold: one or two for an empty web view."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11
    Gdk.init([])
    win = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), wid)
    pix = Gdk.pixbuf_get_from_window(win, 0, 0, win.get_width(), win.get_height())
    if pix is None:
        return 0
    data, n, stride = pix.get_pixels(), pix.get_n_channels(), pix.get_rowstride()
    return len({data[y * stride + x * n:y * stride + x * n + 3] for y in range(0, pix.get_height(), 2)
                for x in range(0, pix.get_width(), 2)})


class Mock:
    def __init__(self):
        port_file = "/tmp/mock.port"
        start(["python3", f"{HERE}/mock_api.py", "--port-file", port_file, "--reply-text", REPLY],
              stdout=subprocess.DEVNULL)
        port = wait_until(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 20, "the mock API")
        self.base = f"http://127.0.0.1:{port}"

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(self.base + path, data=data), timeout=10) as r:
            return json.loads(r.read() or b"null")

    def requests(self):
        return self.call("/__mock/requests")


def main(forbidden):
    # Nothing of the build: the program has only what the package installed.
    for p in forbidden:
        if os.path.exists(p):
            fail(f"{p} is visible in the root")
    rc, owner = out("dpkg", "-S", "/usr/bin/veltrik")
    if rc != 0 or not owner.startswith("veltrik:"):
        fail(f"/usr/bin/veltrik does not come from the package: {owner}")
    ok("the program is the packaged one; no build tree in the root")

    home = "/tmp/home"
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_RUNTIME_DIR="/tmp/run",
               NO_AT_BRIDGE="1", LIBGL_ALWAYS_SOFTWARE="1", XDG_SESSION_TYPE="x11")
    os.makedirs("/tmp/run", mode=0o700, exist_ok=True)
    os.makedirs(f"{home}/.config/{APP_ID}", exist_ok=True)
    fd = os.open(f"{home}/.config/{APP_ID}/anthropic.key", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("sk-ant-api03-test-key-for-the-clean-root")
    os.environ.update(env)

    r, w = os.pipe()
    start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"], pass_fds=[w],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        os.environ["DISPLAY"] = ":" + f.readline().strip()
    start(["openbox", "--config-file", "/dev/null"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: "window" in out("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")[1], 30, "the window manager")

    mock = Mock()
    panel = start([f"{HERE}/sni_panel", "watch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    panel_events = Lines(panel)
    panel_events.wait_for(lambda line: json.loads(line).get("event") == "ready", 20, "the panel")

    field = start(["python3", f"{HERE}/draft_field.py", DRAFT], stdout=subprocess.PIPE, text=True)
    field_text = Lines(field)
    [field_wid] = wait_until(lambda: windows("draft field"), 30, "the text field's window")
    wait_until(lambda: out("xclip", "-o", "-selection", "primary")[1] == DRAFT, 20, "the draft selected")

    log = open("/tmp/veltrik.log", "w")
    program = start(["veltrik"], env=dict(os.environ, VELTRIK_ANTHROPIC_URL=mock.base + "/v1/messages"),
                    stdout=log, stderr=subprocess.STDOUT)
    try:
        steps(program, panel_events, mock, field_wid, field_text)
    finally:
        log.close()
        print("--- veltrik output ---\n" + open("/tmp/veltrik.log").read(), flush=True)


def programs_in_root():
    """The veltrik processes of this root. The root shares the host's process table, where
    other tests may run their own veltrik at the same time."""
    here = os.stat("/")
    pids = []
    for pid in out("pgrep", "-x", "veltrik")[1].split():
        try:
            root = os.stat(f"/proc/{pid}/root")
        except OSError:
            continue  # already gone
        if (root.st_dev, root.st_ino) == (here.st_dev, here.st_ino):
            pids.append(pid)
    return pids


def steps(program, panel_events, mock, field_wid, field_text):
    reg = json.loads(panel_events.wait_for(lambda line: json.loads(line).get("event") == "registered", 60,
                                           "the tray item to register"))
    rc, props = out(f"{HERE}/sni_panel", "getall", reg["service"], "/StatusNotifierItem", "org.kde.StatusNotifierItem")
    if rc != 0 or json.loads(props)[0].get("Id") != "main":
        fail(f"the tray item's properties: {props}")
    ok("the tray item registered with the panel")

    if windows("Veltrik"):
        fail("the settings window is shown at start although a key is stored and a tray host is there")
    rc, _ = out("veltrik", "--settings")
    if rc != 0:
        fail(f"veltrik --settings ended with {rc}")
    [wid] = wait_until(lambda: windows("Veltrik"), 60, "the first program's settings window")
    if len(programs_in_root()) != 1:
        fail("a second program stayed running")
    # An empty web view is one colour; the page drawn from the program's own assets is many.
    colours = wait_until(lambda: (lambda n: n if n > 16 else None)(distinct_colours(wid)), 60,
                         "the settings page drawn in its window")
    ok(f"veltrik --settings showed the first program's window, its page drawn ({colours} colours)")

    out("xdotool", "windowactivate", "--sync", str(field_wid))
    wait_until(lambda: out("xdotool", "getactivewindow")[1] == str(field_wid), 20, "the text field focused")
    mock.call("/__mock/next", {"gate": "hold", "body": {"content": [{"type": "text", "text": REPLY}]}})
    rc, _ = out("veltrik", "--enhance")
    if rc != 0:
        fail(f"veltrik --enhance ended with {rc}")
    [req] = wait_until(lambda: mock.requests(), 60, "the run's request at the mock API")
    if req["path"] != "/v1/messages" or DRAFT not in (req["body"] or ""):
        fail(f"the request does not carry the draft: {req['path']} {req['body']!r}")
    ok("veltrik --enhance started a run; the mock API got the draft")
    wait_until(lambda: windows("Veltrik Progress"), 60, "the progress page showing its window during the run")
    ok("the progress page showed its window")
    mock.call("/__mock/open", {"gate": "hold"})
    field_text.wait_for(lambda line: line == REPLY, 60, "the enhanced text pasted into the field")
    ok("the enhanced text was pasted back")

    rc, _ = out("veltrik", "--quit")
    if rc != 0:
        fail(f"veltrik --quit ended with {rc}")
    try:
        code = program.wait(30)
    except subprocess.TimeoutExpired:
        fail("the program did not end after veltrik --quit")
    if code != 0:
        fail(f"the program ended with {code}")
    ok("veltrik --quit ended the program with 0")


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    finally:
        for p in reversed(PROCS):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
