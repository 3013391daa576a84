#!/usr/bin/env bash
# Installs what is missing, builds, and starts Veltrik in the current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/veltrik "$@"
