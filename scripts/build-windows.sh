#!/usr/bin/env bash
# Builds the neutral libraries and their unit tests for 64-bit Windows into build-windows/,
# with Debian's mingw-w64; `ctest --test-dir build-windows` runs them under Wine.
# Installs what it needs with apt-get (through sudo when not root). Arguments are CMake options.
set -euo pipefail
cd "$(dirname "$0")/.."
PKGS=(g++-mingw-w64-x86-64-posix wine wine64 googletest nlohmann-json3-dev cmake ninja-build openssl python3
  curl dpkg-dev perl python3-six unicode-data # RE2 from Debian's source package
  nsis # the installer
  xvfb openbox xdotool x11-utils dbus-daemon dbus-bin) # the tests that show Wine windows
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
scripts/build-windows-re2.sh
if [[ ! -f build-windows/build.ninja || $# -gt 0 ]]; then
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" "$@" >/dev/null
fi
cmake --build build-windows -j "$(nproc)"
