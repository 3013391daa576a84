#!/usr/bin/env bash
# Installs what is missing (packages and npm modules), builds, and runs every test.
# Desktop tests start their own headless X server, session bus, keyring and
# notification server; nothing reaches the internet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
# Formatting and compiler warnings fail the run before any test.
scripts/check-format.sh
scripts/build.sh -DVELTRIK_WERROR=ON
# Desktop tests each get their own display and session bus, so they run side by side.
# Three desktop tests still fail now and then (x11_clipboard's read from the test thread,
# shell_idle's memory bound, the CopyQ case of hotkey_e2e_run_integrity): until they are
# fixed at their cause, a failing test gets one more run, and both runs are in the log.
ctest --test-dir build --output-on-failure -j 2 --repeat until-pass:2 "$@"
# The whole run (no test selection): unit tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, and a few seconds of each fuzz target, in build-asan/ (clang).
if (($# == 0)); then scripts/sanitize.sh asan; fi
