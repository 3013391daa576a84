#!/usr/bin/env bash
# Runs a Windows program under Wine on a private Xvfb display with openbox, which is up
# before any Wine window. Usage: desktop-run.sh WINE_RUN PROGRAM ARGS...
# The prefix's wineserver is waited for before and after, so that Wine's desktop process
# (which owns the tray) belongs to this display only. Only processes started here are ended.
set -euo pipefail
wine_run=$1
shift
export WINEPREFIX="${VL_WINE_ROOT:?}/wine-prefix"
VL_SESSION_NAME=desktop-run
# shellcheck source=../../harness/session-lib.sh
. "$(dirname "$(readlink -f "$0")")/../../harness/session-lib.sh"

dir=$(mktemp -d /tmp/vl-wine-desktop.XXXXXX)
pids=() wm_pid=
cleanup() {
  local rc=$?
  # Wine's desktop process ends with the last program of the prefix: before the display.
  wineserver -w 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if ours "${pids[i]}"; then kill "${pids[i]}" 2>/dev/null || true; fi
  done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
  exit $rc
}
trap cleanup EXIT INT TERM

wm_ready() {
  ours "$wm_pid" || return 2
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #'
}

# A desktop process left by an earlier program would still draw on no display.
wineserver -w 2>/dev/null || true
exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 dispnum <&5 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$dispnum"
openbox --config-file /dev/null >"$dir/openbox.log" 2>&1 &
wm_pid=$!
pids+=($wm_pid)
wait_for "openbox" wm_ready

set +e
"$wine_run" "$@"
rc=$?
if ((rc)); then xwininfo -root -tree | grep -v "has no name" | head -40 >&2; fi
exit $rc
