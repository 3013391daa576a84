#!/usr/bin/env bash
# The .deb installed with apt into a clean Debian root, and its program driven there.
#   clean_root.sh (--deb DEB | --cpack CPACK CPACK_CONFIG OUT_DIR) SNI_PANEL -- FORBIDDEN_PATH...
# The minimal base root (debootstrap --variant=minbase) is made once and kept as a tarball
# under VL_ROOT_CACHE (default /var/cache/veltrik-test), keyed by suite and architecture;
# downloaded packages are kept there too. Each run unpacks the base into a scratch folder,
# installs the package with apt (dependencies come from the host's Debian mirror), and runs
# in_root.py inside. The FORBIDDEN_PATHs (the build and source trees) must not exist there.
# Needs root (or sudo without a password) for debootstrap, mounts and chroot.
set -euo pipefail

case "${1:-}" in
  --deb) deb=$2; shift 2 ;;
  --cpack)
    # As the calling user, so the build tree gets no files owned by root.
    rm -rf "$4"
    "$2" --config "$3" -G DEB -B "$4" >"$4.log" 2>&1 || { cat "$4.log" >&2; exit 1; }
    deb=$(ls "$4"/veltrik_*.deb)
    shift 4 ;;
  *) echo "usage: $0 (--deb DEB | --cpack CPACK CPACK_CONFIG OUT_DIR) SNI_PANEL -- FORBIDDEN_PATH..." >&2; exit 2 ;;
esac
if [[ $(id -u) -ne 0 ]]; then
  if ! sudo -n true 2>/dev/null; then
    echo "clean root: needs root or password-less sudo (debootstrap, mounts, chroot)" >&2
    exit 1
  fi
  exec sudo -n --preserve-env=VL_ROOT_CACHE,VL_SUITE "$0" --deb "$deb" "$@"
fi

deb=$(realpath "$deb") panel=$(realpath "$1")
shift
[[ "${1:-}" == "--" ]] && shift
forbidden=("$@")
here=$(cd "$(dirname "$0")" && pwd)
mock=$(realpath "$here/../../mock/mock_api.py")

suite=${VL_SUITE:-bookworm}
cache=${VL_ROOT_CACHE:-/var/cache/veltrik-test}
arch=$(dpkg --print-architecture)
base="$cache/debian-$suite-$arch-minbase.tar"
archives="$cache/archives-$suite-$arch"
mkdir -p "$cache" "$archives/partial"

# The host's Debian mirror: the first URI of its sources (deb822 or one-line form).
mirror() {
  local uri
  uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -n1 || true)
  [[ -n "$uri" ]] || uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
    awk '{print $2}' | grep -v security | head -n1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

root=""
cleanup() {
  local rc=$?
  [[ -n "$root" ]] || exit $rc
  # Deepest first; a mount left behind keeps the folder (never delete through a bind mount).
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r m; do umount -l "$m" || true; done
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    echo "clean root: mounts left under $root; not removed" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  exit $rc
}
trap cleanup EXIT INT TERM

# One run at a time makes the base root and uses the package cache.
exec 9>"$cache/.lock"
flock 9
if [[ ! -f "$base" ]]; then
  m=$(mirror)
  echo "clean root: making the $suite base root from $m (once; kept in $base)"
  t0=$SECONDS
  work=$(mktemp -d /var/tmp/vl-base.XXXXXX)
  root=$work
  if ! debootstrap --variant=minbase "$suite" "$work" "$m" >"$cache/debootstrap.log" 2>&1; then
    echo "clean root: debootstrap from $m failed (mirror unreachable?); see $cache/debootstrap.log:" >&2
    tail -n 5 "$cache/debootstrap.log" >&2
    exit 1
  fi
  tar --numeric-owner -C "$work" -cf "$base.part" .
  mv "$base.part" "$base"
  rm -rf --one-file-system "$work"
  root=""
  echo "clean root: base root made in $((SECONDS - t0)) s"
fi

root=$(mktemp -d /var/tmp/vl-root.XXXXXX)
tar --numeric-owner -C "$root" -xf "$base"

# What apt needs to reach the host's mirror, and nothing else of the host.
rm -f "$root/etc/apt/sources.list"
rm -rf "$root/etc/apt/sources.list.d" && mkdir -p "$root/etc/apt/sources.list.d"
[[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$root/etc/apt/"
cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$root/etc/apt/sources.list.d/" 2>/dev/null || true
cp -rL /etc/ssl/certs "$root/etc/ssl/" 2>/dev/null || true
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf 'Acquire::Check-Valid-Until "false";\nAcquire::Languages "none";\n' >"$root/etc/apt/apt.conf.d/90vl-test"
echo 'force-unsafe-io' >"$root/etc/dpkg/dpkg.cfg.d/90vl-test"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
mount --bind "$archives" "$root/var/cache/apt/archives"

# in_root SECONDS COMMAND...: a bound on each phase, so the mounts are always undone here
# (a test runner's own timeout would kill this script before its trap runs).
in_root() {
  local limit=$1
  shift
  timeout "$limit" chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

mkdir -p "$root/opt/vl-test"
cp "$deb" "$root/opt/vl-test/veltrik.deb"
cp "$panel" "$here/in_root.py" "$here/draft_field.py" "$mock" "$root/opt/vl-test/"

t0=$SECONDS
if ! in_root 300 apt-get update -q >"$root/opt/vl-test/apt-update.log" 2>&1 ||
  grep -q '^\(Err\|W: Failed\)' "$root/opt/vl-test/apt-update.log"; then
  echo "clean root: the Debian mirror is unreachable (apt-get update failed):" >&2
  grep -E '^(Err|W|E):' "$root/opt/vl-test/apt-update.log" | head -n 5 >&2
  exit 1
fi
# Only what the package depends on (no recommends), plus what this test drives it with.
test_pkgs=(xvfb xauth dbus-daemon dbus-bin openbox xdotool x11-utils xclip python3 python3-gi gir1.2-gtk-3.0)
if ! in_root 1500 apt-get install -y -q --no-install-recommends /opt/vl-test/veltrik.deb "${test_pkgs[@]}" \
  >"$root/opt/vl-test/apt-install.log" 2>&1; then
  echo "clean root: apt-get install failed:" >&2
  tail -n 20 "$root/opt/vl-test/apt-install.log" >&2
  exit 1
fi
echo "clean root: apt-get update + install took $((SECONDS - t0)) s"
exec 9>&-

if in_root 30 ldd /opt/vl-test/sni_panel | grep -q 'not found'; then
  echo "clean root: the panel helper's libraries are missing in the root:" >&2
  in_root 30 ldd /opt/vl-test/sni_panel | grep 'not found' >&2
  exit 1
fi

in_root 600 dbus-run-session -- python3 /opt/vl-test/in_root.py "${forbidden[@]}"
