#!/usr/bin/env bash
# RE2 for the Windows build: Debian has no mingw-w64 package of it, so it is cross-built here
# from Debian 12's own source package (the same version and Unicode tables the Linux build
# links) as a static library under build-windows/re2/root. A second run does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
VERSION=20220601+dfsg-1
# The .dsc is pinned by its hash; dpkg-source then checks every tarball against the .dsc.
DSC_SHA256=e0d2eab89a0312e9a0ba4e9a6fb18b081764d6776a28496d389aa3831d970940
MIRROR=${VL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
OUT=build-windows/re2
ROOT=$OUT/root
STAMP=$ROOT/.debian-version
if [[ -f $STAMP && $(<"$STAMP") == "$VERSION" ]]; then
  exit 0
fi
rm -rf "$OUT"
mkdir -p "$OUT/dl"
upstream=${VERSION%-*}
for f in "re2_$VERSION.dsc" "re2_$upstream.orig.tar.xz" "re2_$VERSION.debian.tar.xz"; do
  curl -fsSL --retry 3 -o "$OUT/dl/$f" "$MIRROR/pool/main/r/re2/$f"
done
echo "$DSC_SHA256  $OUT/dl/re2_$VERSION.dsc" | sha256sum -c --quiet -
# Unpacks and applies Debian's patches (its Unicode tables come from /usr/share/unicode). The
# maintainer's signature cannot be checked without debian-keyring; the pinned hash stands for it.
dpkg-source -x "$OUT/dl/re2_$VERSION.dsc" "$OUT/src" 2>&1 >/dev/null | { grep -Ev "^gpgv:|cannot verify inline signature" || true; } >&2
src=$OUT/src
# Debian's source leaves out the generated tables; they are made as its own build makes them.
perl "$src/re2/make_perl_groups.pl" >"$src/re2/perl_groups.cc"
for t in casefold groups; do
  (cd "$src/re2" && python3 "make_unicode_$t.py") >"$src/re2/unicode_$t.cc"
done
cmake -S "$src" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DRE2_BUILD_TESTING=OFF \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$ROOT" >/dev/null
cmake --build "$OUT/build" -j "$(nproc)" >/dev/null
cmake --install "$OUT/build" >/dev/null
echo "$VERSION" >"$STAMP"
