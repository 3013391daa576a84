#!/usr/bin/env bash
# Installs every Debian package and npm module the build and the tests need.
# Safe to run again: only what is missing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PKGS=(build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libnotify-dev
  libsecret-1-dev libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev libgmock-dev libre2-dev
  libwayland-dev libxkbcommon-dev wayland-protocols libgtk-layer-shell-dev
  libboost-dev libhiredis-dev libssl-dev)
# dbus-x11 is left out on purpose: it autolaunches stray session buses.
TEST_PKGS=(xvfb xauth openbox dbus-daemon dbus-bin libglib2.0-bin systemd
  xdotool xclip x11-utils wmctrl xcompmgr mousepad dunst gnome-keyring
  libsecret-tools libnotify-bin openssl python3 imagemagick chromium
  nodejs npm procps libgl1-mesa-dri lintian appstream desktop-file-utils
  featherpad xfce4-terminal xserver-xephyr copyq
  clang libclang-rt-14-dev libicu-dev debootstrap
  sway xwayland wl-clipboard grim foot libnss-wrapper python3-gi weston
  redis-server haproxy wrk iproute2 util-linux)
# Without the desktop they recommend. lxsession: lxclipboard, a clipboard manager that takes
# what a program hands over at exit (SAVE_TARGETS). xdg-desktop-portal: the real portal front
# end, with the test's own back end behind it (its interface files come with the -dev package).
LEAN_TEST_PKGS=(lxsession xdg-desktop-portal xdg-desktop-portal-dev)

want=("${BUILD_PKGS[@]}")
if [[ "${1:-}" == "--tests" ]]; then want+=("${TEST_PKGS[@]}"); fi

# Other installs may hold the dpkg lock for a while: wait for it instead of failing.
APT=(apt-get -o DPkg::Lock::Timeout=600)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${want[@]}"; do
  # node/npm may come from outside Debian on some machines; skip them when present.
  if [[ "$p" == nodejs && -x "$(command -v node)" ]]; then continue; fi
  if [[ "$p" == npm && -x "$(command -v npm)" ]]; then continue; fi
  installed "$p" || missing+=("$p")
done
lean=()
if [[ "${1:-}" == "--tests" ]]; then
  for p in "${LEAN_TEST_PKGS[@]}"; do installed "$p" || lean+=("$p"); done
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
if ((${#missing[@]} + ${#lean[@]})); then
  echo "Installing: ${missing[*]} ${lean[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive "${APT[@]}" update -qq
fi
if ((${#missing[@]})); then
  $SUDO env DEBIAN_FRONTEND=noninteractive "${APT[@]}" install -y -qq "${missing[@]}" >/dev/null
fi
if ((${#lean[@]})); then
  $SUDO env DEBIAN_FRONTEND=noninteractive "${APT[@]}" install -y -qq --no-install-recommends "${lean[@]}" >/dev/null
fi

if [[ "${1:-}" == "--tests" ]]; then
  # Debian testing's llama-server for the local-model tests, in a root of its own kept outside
  # the checkout (made once: about two minutes and 360 MB).
  $SUDO tests/harness/llama/make_root.sh
  # Again when the lock file names another version than the one installed.
  locked=$(node -p "require('./package-lock.json').packages['node_modules/playwright-core'].version")
  installed=$(node -p "require('./node_modules/playwright-core/package.json').version" 2>/dev/null || true)
  if [[ "$installed" != "$locked" ]]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent
  fi
fi
