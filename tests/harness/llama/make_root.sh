#!/usr/bin/env bash
# The Debian testing root in which the local-model tests run Debian's llama-server (its
# package needs a newer C library than the host's). Made once and kept outside the checkout:
#   make_root.sh            make it unless it is there and complete
#   make_root.sh --path     print where it is (VL_ROOT_CACHE, default /var/cache/veltrik-test)
# debootstrap --variant=minbase of the suite (VL_LLAMA_SUITE, default forky) from the host's
# Debian mirror, then llama.cpp-tools and python3-gguf without recommends. Needs root.
set -euo pipefail

suite=${VL_LLAMA_SUITE:-forky}
cache=${VL_ROOT_CACHE:-/var/cache/veltrik-test}
arch=$(dpkg --print-architecture)
dest="$cache/llama-$suite-$arch"
if [[ "${1:-}" == --path ]]; then
  echo "$dest"
  exit 0
fi
[[ -f "$dest/ready" ]] && exit 0
if [[ $(id -u) -ne 0 ]]; then
  echo "llama root: $dest is missing; making it needs root (debootstrap, chroot)" >&2
  exit 1
fi
mkdir -p "$cache"
exec 9>"$cache/.llama-root.lock"
flock 9
[[ -f "$dest/ready" ]] && exit 0

# The host's Debian mirror: the first URI of its sources (deb822 or one-line form).
mirror() {
  local uri
  uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -n1 || true)
  [[ -n "$uri" ]] || uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
    awk '{print $2}' | grep -v security | head -n1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

work=$(mktemp -d "$cache/llama-root.XXXXXX")
chmod 755 "$work"
trap 'rm -rf --one-file-system "$work"' EXIT
root="$work/root"
log="$work/make.log"
m=$(mirror)
echo "llama root: making the $suite root from $m in $dest (once)"
t0=$SECONDS
# The newest suites have no script of their own in an older debootstrap; sid's serves them all.
if ! debootstrap --variant=minbase "$suite" "$root" "$m" /usr/share/debootstrap/scripts/sid >"$log" 2>&1; then
  echo "llama root: debootstrap of $suite from $m failed:" >&2
  tail -n 5 "$log" >&2
  exit 1
fi
# The mirror may be a dated snapshot whose Release files have expired.
printf 'Acquire::Check-Valid-Until "false";\nAcquire::Languages "none";\n' >"$root/etc/apt/apt.conf.d/90vl-test"
echo 'force-unsafe-io' >"$root/etc/dpkg/dpkg.cfg.d/90vl-test"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# Where each test's model folder is bound.
mkdir -p "$root/opt/vl-model"
# In a mount namespace of its own, so nothing stays mounted whatever happens.
if ! unshare --mount --propagation private -- sh -c '
    mount -t proc proc "$1/proc" &&
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends llama.cpp-tools python3-gguf && apt-get clean"
  ' sh "$root" >>"$log" 2>&1; then
  echo "llama root: installing llama.cpp-tools and python3-gguf in the $suite root failed:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
version=$(chroot "$root" llama-server --version 2>&1 | grep -m1 '^version' || true)
if [[ -z "$version" ]]; then
  echo "llama root: llama-server does not start in the new root:" >&2
  chroot "$root" llama-server --version >&2 || true
  exit 1
fi
echo "$version" >"$work/ready"
rm -rf --one-file-system "$dest"
mv "$work" "$dest"
trap - EXIT
echo "llama root: made in $((SECONDS - t0)) s, $(du -sh --one-file-system "$dest" | cut -f1) on disk; llama-server $version"
