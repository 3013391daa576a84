#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix inside the build folder (VL_WINE_ROOT, else
# the current folder), made once and kept: nothing lands in the real home.
set -euo pipefail
root=${VL_WINE_ROOT:-$PWD}
export WINEPREFIX="$root/wine-prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" HOME="$root/wine-home"
mkdir -p "$HOME"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Made under a lock: tests started side by side share one prefix.
exec 9>"$root/wine-prefix.lock"
flock 9
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  DISPLAY= "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
flock -u 9
exec "$wine" "$@"
