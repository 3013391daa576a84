#!/usr/bin/env bash
# veltrik.exe under Wine, one case per ctest entry, on the display desktop-run.sh made.
# Every wait polls state the probes can observe. Needs WINE_RUN, VELTRIK_EXE, APP_PROBE,
# KEY_PROBE, CLIP_TOOL, MOCK_API and VL_WINE_ROOT.
#   app_cases.sh cli|instance|conflict|tray|end|pages (pages also needs FAKE_WEBVIEW2)
set -euo pipefail
case_name=$1
work=$(mktemp -d /tmp/vl-win-app.XXXXXX)
first_pid='' mock_pid='' notepad_pid='' holder_pid='' fake_registered=''
REPLY_TEXT="An enhanced prompt from the mock"

fail() {
  echo "win_app_$case_name: $*" >&2
  for f in "$work"/*.err; do [[ -s $f ]] && { echo "--- ${f##*/}" >&2; tr -d '\r' <"$f" >&2; }; done
  exit 1
}
# Polls "$@" until it succeeds, for at most 30 s.
wait_until() {
  local what=$1 deadline=$((SECONDS + 30))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.05
  done
}
# Runs veltrik.exe with $2...: standard output and error in $work/$1.out and .err, without
# the CR that Windows programs put before each LF. Returns its exit code.
veltrik() {
  local name=$1 rc=0
  shift
  "$WINE_RUN" "$VELTRIK_EXE" "$@" >"$work/$name.raw-out" 2>"$work/$name.raw-err" || rc=$?
  tr -d '\r' <"$work/$name.raw-out" >"$work/$name.out"
  tr -d '\r' <"$work/$name.raw-err" >"$work/$name.err"
  rm -f "$work/$name.raw-out" "$work/$name.raw-err"
  return $rc
}
out() { cat "$work/$1.out"; }
err() { cat "$work/$1.err"; }
probe() { "$WINE_RUN" "$APP_PROBE" "$@"; }
keys() { "$WINE_RUN" "$KEY_PROBE" "$@"; }
clip() { "$WINE_RUN" "$CLIP_TOOL" "$@"; }

alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }
cleanup() {
  local rc=$?
  if alive "$first_pid"; then
    "$WINE_RUN" "$VELTRIK_EXE" --quit >/dev/null 2>&1 || true
    for _ in $(seq 100); do alive "$first_pid" || break; sleep 0.1; done
    alive "$first_pid" && kill "$first_pid" 2>/dev/null
  fi
  [[ -n $holder_pid ]] && { touch "$work/stop-holding"; wait "$holder_pid" 2>/dev/null || true; }
  if alive "$notepad_pid"; then keys close >/dev/null 2>&1 || kill "$notepad_pid" 2>/dev/null || true; fi
  [[ -n $notepad_pid ]] && { wait "$notepad_pid" 2>/dev/null || true; }
  [[ -n $fake_registered ]] && { "$WINE_RUN" reg delete "$RUNTIME_KEY" /v EBWebView /f >/dev/null 2>&1 || true; }
  alive "$mock_pid" && kill "$mock_pid" 2>/dev/null
  [[ -n $mock_pid ]] && { wait "$mock_pid" 2>/dev/null || true; }
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

# The mock API answers both endpoints: the run goes to the hosted one without a key.
start_mock() {
  python3 "$MOCK_API" --port-file "$work/port" --log "$work/mock.jsonl" --reply-text "$REPLY_TEXT" >/dev/null &
  mock_pid=$!
  wait_until "the mock API" test -s "$work/port"
  local url
  url="http://127.0.0.1:$(cat "$work/port")/v1/messages"
  export VELTRIK_ANTHROPIC_URL=$url VELTRIK_HOSTED_URL=$url
}
requests() { [[ -f $work/mock.jsonl ]] && wc -l <"$work/mock.jsonl" || echo 0; }
# The preset named in the system prompt of the last request the mock received.
last_preset() {
  python3 - "$work/mock.jsonl" <<'PY'
import json, re, sys
body = json.loads(open(sys.argv[1]).read().splitlines()[-1])["body"]
m = re.search(r'<preset name=\\"([a-z]+)\\">', body)
print(m.group(1) if m else "none")
PY
}

has_notepad() { keys text >/dev/null 2>&1; }
notepad_focused() { [[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Untitled - Notepad" ]]; }
clip_says() { [[ "$(keys clip 2>/dev/null)" == "$1" ]]; }
notepad_says() { [[ "$(keys text 2>/dev/null)" == "$1" ]]; }
start_notepad() {
  "$WINE_RUN" notepad >/dev/null 2>&1 &
  notepad_pid=$!
  wait_until "notepad's window" has_notepad
}
# The window manager may hand the focus on after our request (a closing message box gives it
# to the window below): the request is made again when the focus is seen elsewhere.
focus_notepad() {
  local deadline=$((SECONDS + 30)) asked=0
  until notepad_focused; do
    ((SECONDS < deadline)) || fail "timed out waiting for notepad to have the focus"
    if ((SECONDS >= asked)); then
      xdotool search --name "^Untitled - Notepad$" windowactivate >/dev/null 2>&1 || true
      asked=$((SECONDS + 2))
    fi
    sleep 0.05
  done
}
# Text typed into notepad and selected, ready for a run.
select_draft() {
  focus_notepad
  keys set "$1"
  keys chord ctrl+a
}

icon_shown() { probe icon; }
# veltrik.exe started as the first instance, its standard error in $work/first.err; the
# settings notice it shows at start without a key is closed.
start_first() {
  "$WINE_RUN" "$VELTRIK_EXE" 2>"$work/first.err" &
  first_pid=$!
  wait_until "the tray icon" icon_shown
  probe notice >"$work/startup-notice.out" || fail "no settings notice at start without a key"
  probe dismiss || fail "the settings notice did not close"
}
first_err() { tr -d '\r' <"$work/first.err"; }
# Waits for the first instance to end (30 s at most); its exit code.
first_gone() { ! alive "$first_pid"; }
first_ended() {
  local rc=0
  wait_until "Veltrik to end" first_gone
  wait "$first_pid" || rc=$?
  first_pid=''
  return $rc
}
case_cli() {
  echo "--version and --help answer on standard output, with exit 0"
  veltrik version --version || fail "--version ended with $?"
  [[ "$(out version)" == "veltrik 0.1.0" ]] || fail "--version said '$(out version)'"
  veltrik help --help || fail "--help ended with $?"
  grep -q '^Usage: veltrik \[OPTION\]' "$work/help.out" || fail "--help said: $(out help)"
  grep -q -- '--enhance' "$work/help.out" || fail "--help does not name --enhance"
  # Wine gives a windowed program the console's handles by itself: this shows the outcome, which
  # on Windows takes attaching to the parent's console.
  echo "started from a console (cmd in a terminal), --version prints there"
  local exe_path
  exe_path="Z:${VELTRIK_EXE//\//\\}"
  script -qc "$WINE_RUN cmd /c '$exe_path --version'" /dev/null </dev/null >"$work/console.raw" || true
  # The console's output as a terminal shows it: escapes out, a cursor step is a space.
  python3 -c 'import re,sys; t=open(sys.argv[1],"rb").read().decode("utf-8","replace"); t=t.replace("\x1b[1C"," "); print(re.sub(r"\x1b\[[?0-9;]*[A-Za-z]|\r","",t))' \
    "$work/console.raw" >"$work/console.out"
  grep -q "veltrik 0.1.0" "$work/console.out" || fail "the console showed: $(cat "$work/console.out")"

  echo "the program's resources: icon, manifest, version"
  probe resources "Z:$VELTRIK_EXE" >"$work/resources.out" || fail "resources: $(cat "$work/resources.out")"
  local want
  for want in "icon 1" "manifest activeCodePage UTF-8" "manifest dpiAwareness PerMonitorV2" \
    "manifest Microsoft.Windows.Common-Controls 6.0.0.0" "version 0.1.0" "product Veltrik"; do
    tr -d '\r' <"$work/resources.out" | grep -qx "$want" || fail "no '$want' in: $(cat "$work/resources.out")"
  done

  echo "an unknown option: one line on standard error, exit 2"
  local rc=0
  veltrik bogus --bogus || rc=$?
  ((rc == 2)) || fail "--bogus ended with $rc"
  [[ "$(err bogus)" == "veltrik: unknown option '--bogus' (see veltrik --help)" ]] || fail "--bogus said: $(err bogus)"
  echo "--quit with nothing running says so, exit 0"
  veltrik quit --quit || fail "--quit ended with $?"
  [[ "$(err quit)" == "veltrik: not running; nothing to quit" ]] || fail "--quit said: $(err quit)"
}

case_instance() {
  start_mock
  start_notepad
  start_first

  echo "a plain second start shows the first one's settings and ends with 0"
  veltrik plain || fail "a plain second start ended with $?"
  probe notice >/dev/null || fail "the first instance showed no settings notice"
  probe dismiss || fail "the settings notice did not close"
  veltrik settings --settings || fail "--settings ended with $?"
  probe notice >/dev/null || fail "--settings showed no settings notice"
  probe dismiss || fail "the settings notice did not close"

  echo "a second start with --enhance runs in the first and ends with 0"
  select_draft "a draft for the first instance"
  veltrik enhance --enhance || fail "--enhance ended with $?"
  wait_until "the reply in notepad" notepad_says "$REPLY_TEXT"
  [[ $(requests) == 1 ]] || fail "the mock saw $(requests) requests"
  [[ $(last_preset) == default ]] || fail "the run used the preset $(last_preset)"

  echo "--quit from a later start ends the first with 0, even while its tray menu is open"
  probe open || fail "the tray menu did not open"
  veltrik quit --quit || fail "--quit ended with $?"
  first_ended || fail "the first instance ended with $?"
  [[ ! -s $work/quit.err ]] || fail "--quit said: $(err quit)"
}

# The hotkey held by another program: two attempts, one line, and the rest works.
case_conflict() {
  start_mock
  start_notepad
  probe hold "$work/stop-holding" >"$work/holder.out" &
  holder_pid=$!
  wait_until "the other program to hold Ctrl+Alt+P" grep -q held "$work/holder.out"
  start_first

  echo "one standard-error line says the binding could not be registered"
  local line="Failed to register saved hotkey 'CommandOrControl+Alt+KeyP': "
  [[ $(first_err | grep -c "^Failed to register") == 1 ]] || fail "not one registration line"
  first_err | grep -q "^$line.*1409.*Trying default…$" || fail "the line is not as expected"

  echo "without the WebView2 Runtime one standard-error line says so"
  [[ $(first_err | grep -c "^\[webview2\] no settings window or progress pill: The Microsoft Edge WebView2 Runtime is not installed") == 1 ]] ||
    fail "not one line about the missing runtime"

  echo "the tray still works"
  probe menu "Settings…" || fail "the menu could not be used"
  probe notice >"$work/settings-notice.out" || fail "Settings… showed no notice"
  grep -q "veltrik-enhance.exe" "$work/settings-notice.out" || fail "the notice names no way to save a key"
  grep -q "needs the Microsoft Edge WebView2 Runtime" "$work/settings-notice.out" || fail "the notice names no runtime"
  probe dismiss || fail "the settings notice did not close"

  echo "--enhance still runs"
  select_draft "a draft without a hotkey"
  veltrik enhance --enhance || fail "--enhance ended with $?"
  wait_until "the reply in notepad" notepad_says "$REPLY_TEXT"

  veltrik quit --quit || fail "--quit ended with $?"
  first_ended || fail "the first instance ended with $?"
  [[ $(first_err | grep -c "^Failed to register") == 1 ]] || fail "more registration lines at the end"
}

# The tray's menu, through the pointer: Settings…, a preset, Quit; and a notification.
case_tray() {
  start_mock
  start_notepad
  start_first
  grep -q "the hosted service" "$work/startup-notice.out" || fail "the notice does not name the hosted service"
  grep -q "veltrik-enhance.exe --save-key" "$work/startup-notice.out" || fail "the notice does not name veltrik-enhance.exe"

  echo "Settings… shows the notice again, and so does a left click on the icon"
  probe menu "Settings…" || fail "the menu could not be used"
  probe notice >/dev/null || fail "Settings… showed no notice"
  probe dismiss || fail "the settings notice did not close"
  probe left || fail "no icon to click"
  probe notice >/dev/null || fail "a left click showed no notice"
  probe dismiss || fail "the settings notice did not close"

  echo "a preset chosen in the menu is used by the next run (started by the hotkey)"
  probe menu Preset Code || fail "the preset submenu could not be used"
  keys setclip "the user's copy before the run"
  select_draft "a draft for the code preset"
  xdotool key --clearmodifiers ctrl+alt+p
  wait_until "the reply in notepad" notepad_says "$REPLY_TEXT"
  [[ $(last_preset) == code ]] || fail "the run used the preset $(last_preset)"
  # The run's last step: until then a new request would be turned away as a second run.
  wait_until "the clipboard put back" clip_says "the user's copy before the run"

  echo "a notification is a balloon whose text can be read"
  focus_notepad
  keys set ""
  veltrik enhance --enhance || fail "--enhance ended with $?"
  probe balloon "Select text first" || fail "no balloon"

  echo "Quit from the menu ends the program with 0 and leaves the clipboard as it was"
  keys setclip "the user's own clipboard"
  probe menu Quit || fail "the menu could not be used"
  first_ended || fail "Veltrik ended with $?"
  [[ "$(keys clip)" == "the user's own clipboard" ]] || fail "the clipboard holds '$(keys clip)'"
}

# The ways Windows and installers end a program without a main window.
case_end() {
  start_mock
  start_notepad
  start_first
  echo "WM_CLOSE, as an installer sends it, ends Veltrik with 0"
  probe close || fail "no Veltrik window to close"
  first_ended || fail "Veltrik ended with $?"
  first_err | grep -q "^\[quit\] quit signal received$" || fail "no quit line"

  echo "the session's end: what Veltrik put back on the clipboard outlives it"
  start_first
  clip set-formats
  local formats=("Veltrik Test Format" CF_UNICODETEXT CF_HDROP)
  clip dump "${formats[@]}" >"$work/before.dump"
  select_draft "a draft before logging off"
  veltrik enhance --enhance || fail "--enhance ended with $?"
  wait_until "the reply in notepad" notepad_says "$REPLY_TEXT"
  # Put back, and not yet read by anyone: Veltrik still holds the data.
  wait_until "the user's copy offered again" probe offers "Veltrik Test Format"
  probe endsession || fail "Veltrik did not take the session's end"
  first_ended || fail "Veltrik ended with $?"
  clip dump "${formats[@]}" >"$work/after.dump"
  cmp -s "$work/before.dump" "$work/after.dump" || fail "the clipboard changed: $(cat "$work/after.dump")"
}

# With a WebView2 runtime: the fake one of tests/windows/webview2, named by the per-user value
# as an installed runtime is, and playing the pages' part (VL_FAKE_WEBVIEW2_PAGES).
RUNTIME_KEY='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
fake() { tr -d '\r' <"$work/fake.log" 2>/dev/null; }
fake_has() { fake | grep -qF -- "$1"; }
visible() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
mock_gate() {
  python3 - "$(cat "$work/port")" "$1" "$REPLY_TEXT" <<'PY'
import json, sys, urllib.request
port, what, text = sys.argv[1:4]
held = {"gate": "pill", "body": {"content": [{"type": "text", "text": text}]}}
path, body = ("/__mock/next", held) if what == "hold" else ("/__mock/open", {"gate": "pill"})
urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}{path}", json.dumps(body).encode(), method="POST"))
PY
}
case_pages() {
  start_mock
  start_notepad
  fake_registered=1
  FAKE_WEBVIEW2=$(readlink -f "$FAKE_WEBVIEW2") # the runtime's folder ends in its version
  "$WINE_RUN" reg add "$RUNTIME_KEY" /v EBWebView /t REG_SZ /d "Z:${FAKE_WEBVIEW2//\//\\}" /f >/dev/null 2>&1 ||
    fail "the fake runtime could not be registered"
  export VL_FAKE_WEBVIEW2_PAGES=1 VL_FAKE_WEBVIEW2_LOG="Z:$work/fake.log"
  "$WINE_RUN" "$VELTRIK_EXE" 2>"$work/first.err" &
  first_pid=$!

  echo "both pages load from the program, the settings page with its security policy"
  wait_until "the tray icon" icon_shown
  wait_until "the progress page" fake_has "view1 Navigate https://app.veltrik.invalid/progress.html"
  wait_until "the settings page served" fake_has "view0 response 200"
  fake_has "Content-Security-Policy: default-src 'self'" || fail "no security policy on the page"
  echo "without a key the settings window is shown at start; the pill is not"
  wait_until "the settings window" visible Veltrik
  visible "Veltrik Progress" && fail "the pill shows at start"
  echo "closing the settings window hides it"
  wmctrl -F -c Veltrik || fail "no settings window to close"
  wait_until "the settings window to hide" eval '! visible Veltrik'

  echo "during a run whose reply is held, the pill shows next to the cursor and notepad keeps the focus"
  mock_gate hold
  select_draft "a draft for the pill"
  xdotool mousemove 300 200
  xdotool key --clearmodifiers ctrl+alt+p
  wait_until "the pill" visible "Veltrik Progress"
  notepad_focused || fail "the pill took the focus from notepad"
  local pill
  pill=$(xdotool search --onlyvisible --name '^Veltrik Progress$' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$pill")"
  ((X == 316 && Y == 216)) || fail "the pill is at $X,$Y, not next to the cursor at 300,200"
  echo "after the run the pill hides"
  mock_gate open
  wait_until "the reply in notepad" notepad_says "$REPLY_TEXT"
  wait_until "the pill to hide" eval '! visible "Veltrik Progress"'

  veltrik quit --quit || fail "--quit ended with $?"
  first_ended || fail "Veltrik ended with $?"
  first_err | grep -q "webview2" && fail "a line about the runtime: $(first_err)"
  fake_has "unexpected" && fail "the host called what the fake does not offer: $(fake | grep unexpected)"
  return 0
}

"case_$case_name"
echo "win_app_$case_name: passed"
