#!/usr/bin/env bash
# veltrik.exe under Wine, one case per ctest entry, on the display desktop-run.sh made.
# Every wait polls state the probes can observe. Needs WINE_RUN, VELTRIK_EXE, APP_PROBE,
# KEY_PROBE, MOCK_API and VL_WINE_ROOT.
#   app_cases.sh cli|instance|conflict|tray
set -euo pipefail
case_name=$1
work=$(mktemp -d /tmp/vl-win-app.XXXXXX)
fail() {
  echo "win_app_$case_name: $*" >&2
  for f in "$work"/*.err; do [[ -f $f ]] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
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

case_cli() {
  echo "--version and --help answer on standard output, with exit 0"
  veltrik version --version || fail "--version ended with $?"
  [[ "$(out version)" == "veltrik 0.1.0" ]] || fail "--version said '$(out version)'"
  veltrik help --help || fail "--help ended with $?"
  grep -q '^Usage: veltrik \[OPTION\]' "$work/help.out" || fail "--help said: $(out help)"
  grep -q -- '--enhance' "$work/help.out" || fail "--help does not name --enhance"
  echo "an unknown option: one line on standard error, exit 2"
  local rc=0
  veltrik bogus --bogus || rc=$?
  ((rc == 2)) || fail "--bogus ended with $rc"
  [[ "$(err bogus)" == "veltrik: unknown option '--bogus' (see veltrik --help)" ]] || fail "--bogus said: $(err bogus)"
  echo "--quit with nothing running says so, exit 0"
  veltrik quit --quit || fail "--quit ended with $?"
  [[ "$(err quit)" == "veltrik: not running; nothing to quit" ]] || fail "--quit said: $(err quit)"
}

"case_$case_name"
echo "win_app_$case_name: passed"
