#!/usr/bin/env bash
# Configures and builds into build/ (binaries: build/veltrik, build/veltrik-enhance, build/veltrik-server).
# Arguments are CMake options, e.g. -DVELTRIK_WERROR=ON; they are kept in build/'s cache.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/build.ninja || $# -gt 0 ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
cmake --build build -j "$(nproc)"
