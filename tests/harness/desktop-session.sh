#!/usr/bin/env bash
# Runs a command inside a private headless desktop:
#   Xvfb + openbox, a private session bus (dbus-run-session), an unlocked gnome-keyring,
#   dunst as the notification server, and a private HOME / XDG dirs.
# Usage: desktop-session.sh [--no-keyring] [--no-wm] [--no-notify] -- command args...
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_CONFIG_HOME and
# VL_SESSION_DIR (a scratch folder removed afterwards). Only processes started here are ended.
set -euo pipefail

if [[ -z "${VL_INSIDE_DBUS:-}" ]]; then
  export VL_INSIDE_DBUS=1
  # A clean environment: never talk to the caller's bus or display.
  exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
    dbus-run-session --config-file="$(dirname "$(readlink -f "$0")")/dbus/session.conf" -- "$0" "$@"
fi

keyring=1 wm=1 notify=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-keyring) keyring=0 ;;
    --no-wm) wm=0 ;;
    --no-notify) notify=0 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

VL_SESSION_DIR=$(mktemp -d /tmp/vl-session.XXXXXX)
export VL_SESSION_DIR
export HOME="$VL_SESSION_DIR/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$VL_SESSION_DIR/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1

VL_SESSION_NAME=desktop-session
# shellcheck source=session-lib.sh
. "$(dirname "$(readlink -f "$0")")/session-lib.sh"

# "window id #" only: on a server where no window manager ever ran, xprop answers
# "no such atom on any window".
wm_ready() {
  ours "$wm_pid" || return 2
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #'
}

pids=() wm_pid=
cleanup() {
  local rc=$?
  # A window manager that went away mid-session explains failures that follow: say so.
  if [[ -n "$wm_pid" ]] && ! ours "$wm_pid"; then
    local status=0
    wait "$wm_pid" || status=$?
    echo "desktop-session: openbox ended during the session (status $status); its output:" >&2
    tail -n 20 "$VL_SESSION_DIR/openbox.log" >&2 || true
    echo "desktop-session: the X server's output:" >&2
    tail -n 20 "$VL_SESSION_DIR/xvfb.log" >&2 || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if ours "${pids[i]}"; then kill "${pids[i]}" 2>/dev/null || true; fi
  done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$VL_SESSION_DIR"
  exit $rc
}
trap cleanup EXIT INT TERM

# -noreset: by default the server resets when its last client leaves, and a client that
# connects during the reset is refused: a client that came and went just before openbox
# started left the session without a window manager.
exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$VL_SESSION_DIR/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 dispnum <&5 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$dispnum"

if ((wm)); then
  openbox --config-file /dev/null >"$VL_SESSION_DIR/openbox.log" 2>&1 &
  wm_pid=$!
  pids+=($wm_pid)
  wait_for "openbox" wm_ready
fi
if ((keyring)); then
  # --foreground gives a PID to end; no trailing newline in the password.
  printf 'vl-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  wait_for "gnome-keyring" has_name org.freedesktop.secrets
fi
if ((notify)); then
  dunst >/dev/null 2>&1 &
  pids+=($!)
  wait_for "dunst" has_name org.freedesktop.Notifications
fi

set +e
"$@"
