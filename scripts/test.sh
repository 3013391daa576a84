#!/usr/bin/env bash
# Installs what is missing (packages and npm modules), builds, and runs every test.
# Desktop tests start their own headless X server or sway session, session bus, keyring and
# notification server; nothing reaches the internet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
# Formatting and compiler warnings fail the run before any test.
scripts/check-format.sh
scripts/build.sh -DVELTRIK_WERROR=ON
# No retries: a test that fails once is a failure. Desktop tests each get their own
# display and session bus, so they run side by side.
ctest --test-dir build --output-on-failure -j 2 "$@"
# The whole run (no test selection): unit tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, a few seconds of each fuzz target, then the engine and X11
# integration tests, in build-asan/ (clang); last, the Windows build's tests under Wine.
if (($# == 0)); then
  scripts/sanitize.sh asan
  scripts/sanitize.sh asan integration
  # The neutral libraries and the Windows backends, built with mingw-w64 and tested under Wine.
  scripts/build-windows.sh -DVELTRIK_WERROR=ON
  ctest --test-dir build-windows --output-on-failure
fi
