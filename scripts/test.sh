#!/usr/bin/env bash
# Installs what is missing (packages and npm modules), builds, and runs every test.
# Desktop tests start their own headless X server, session bus, keyring and
# notification server; nothing reaches the internet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh
# No retries: a test that fails once is a failure. Desktop tests each get their own
# display and session bus, so they run side by side.
ctest --test-dir build --output-on-failure -j 2 "$@"
