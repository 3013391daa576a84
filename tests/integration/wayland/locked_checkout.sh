#!/usr/bin/env bash
# The sway session started from a checkout that other users cannot enter, as a clone in root's
# home folder (mode 700) is: the session's own user id must still read what lies inside it.
# Played in a private mount namespace, where the checkout's parent folder is shown as a mode-700
# folder holding only the checkout; nothing changes on disk.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "locked_checkout: not root, so the session runs as the caller, who can enter the checkout"
  exit 0
fi
if [[ -z "${VL_LOCKED_STAGE:-}" ]]; then
  exec unshare --mount --propagation private env VL_LOCKED_STAGE=1 "$0" "$@"
fi
parent=$(dirname "$repo")
keep=$(mktemp -d /tmp/vl-locked.XXXXXX)
err=$(mktemp /tmp/vl-locked-err.XXXXXX)
# Never a recursive removal: $keep holds the real parent folder, bound.
trap 'rm -f "$err"; umount -R "$keep" 2>/dev/null || true; rmdir "$keep" 2>/dev/null || true' EXIT
mount --bind "$parent" "$keep"
mount -t tmpfs -o mode=0700 vl-locked "$parent"
mkdir "$repo"
mount --bind "$keep/${repo##*/}" "$repo"
if [[ $(stat -c %a "$parent") != 700 ]]; then
  echo "locked_checkout: could not lock $parent" >&2
  exit 1
fi

out=$("$repo/tests/harness/sway-session.sh" --no-keyring --no-notify -- \
  /usr/bin/python3 -c 'import os, sys; print(os.getuid(), open(sys.argv[1]).readline().strip())' "$repo/README.md" \
  2>"$err") || {
  echo "locked_checkout: the session failed:" >&2
  cat "$err" >&2
  exit 1
}
echo "$out"
grep -q "shown to the session's user through a private mount namespace" "$err"
[[ "$out" == *"# Veltrik" && "$out" != "0 "* ]]
