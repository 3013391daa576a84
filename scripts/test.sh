#!/usr/bin/env bash
# Installs what is missing (packages and npm modules), builds, and runs every test.
# Desktop tests start their own headless X server, session bus, keyring and
# notification server; nothing reaches the internet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh
# Desktop tests share one machine with the rest of the suite; one retry absorbs a rare
# window-manager or focus hiccup without hiding a test that fails twice.
ctest --test-dir build --output-on-failure -j 2 --repeat until-pass:2 "$@"
