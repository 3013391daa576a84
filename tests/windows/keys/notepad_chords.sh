#!/usr/bin/env bash
# Chords typed by the SendInput injector into `wine notepad`, in this test's own Xvfb +
# openbox (started by desktop-session.sh before any Wine window). Every wait polls what the
# probe can observe: notepad's text (WM_GETTEXT) or the clipboard.
# Needs WINE_RUN (cmake/wine-run.sh), KEY_PROBE (key_probe.exe) and VL_WINE_ROOT.
set -euo pipefail

probe() { "$WINE_RUN" "$KEY_PROBE" "$@"; }
fail() { echo "notepad_chords: $*" >&2; exit 1; }

# Polls "$@" until it succeeds, for at most 30 s.
wait_until() {
  local what=$1 deadline=$((SECONDS + 30))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.05
  done
}
text_is() { [[ "$(probe text 2>/dev/null)" == "$1" ]]; }
clip_is() { [[ "$(probe clip 2>/dev/null)" == "$1" ]]; }
has_notepad() { probe text >/dev/null 2>&1; }
notepad_focused() { [[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Untitled - Notepad" ]]; }

"$WINE_RUN" notepad >/dev/null 2>&1 &
notepad=$!
end_notepad() {
  probe close >/dev/null 2>&1 || kill "$notepad" 2>/dev/null || true
  wait "$notepad" 2>/dev/null || true
}
trap end_notepad EXIT

wait_until "notepad's window" has_notepad
wait_until "notepad to have the focus" notepad_focused

echo "notepad runs at our integrity level: our keys reach it"
probe reach >/dev/null || fail "the integrity check refused notepad: $(probe reach)"

echo "copy: the selection reaches the clipboard"
probe set "copied by a chord"
probe setclip "before"
probe chord ctrl+a
probe chord ctrl+c
wait_until "the copied text on the clipboard" clip_is "copied by a chord"

echo "paste: the clipboard replaces the selection"
probe setclip "pasted by a chord"
probe chord ctrl+a
probe chord ctrl+v
wait_until "the pasted text in notepad" text_is "pasted by a chord"

echo "the user still holds Control and Alt: they are released, and the copy is Control+C"
probe set "held hotkey"
probe chord ctrl+a
probe held && fail "a modifier is down before the test pressed one"
xdotool keydown Control_L Alt_L
wait_until "the held keys to be seen" probe held
probe chord ctrl+c
xdotool keyup Alt_L Control_L
wait_until "the text copied past the held keys" clip_is "held hotkey"

echo "notepad_chords: passed"
