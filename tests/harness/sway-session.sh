#!/usr/bin/env bash
# Runs a command inside a private headless sway session:
#   sway (headless backend, pixman renderer, XWayland started at once), a private session bus,
#   an unlocked gnome-keyring, dunst as the notification server, a private HOME / XDG dirs.
# Usage: sway-session.sh [--no-keyring] [--no-notify] [--portal] [--nested] [--config-extra FILE] -- command args...
# --portal: the real xdg-desktop-portal front end with the test's own back end behind it
#   (portal-standin.py: GlobalShortcuts and RemoteDesktop, calls recorded in VL_PORTAL_LOG), on a
#   bus that activates nothing; XDG_CURRENT_DESKTOP is then VeltrikTest, the desktop it serves.
# --nested: weston (kiosk shell, its own XWayland) in a sway window, a desktop without the wlroots
#   protocols whose XWayland and Wayland clipboards meet with a native window focused (under sway
#   1.7 an X11 client never saw a native editor's copy, nor the editor an X11 copy).
#   VL_NESTED_WAYLAND_DISPLAY and VL_NESTED_DISPLAY name it; keys typed on sway's seat reach its
#   focused window.
# The command sees WAYLAND_DISPLAY, SWAYSOCK, DISPLAY (XWayland), DBUS_SESSION_BUS_ADDRESS,
# XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME and VL_SESSION_DIR (a scratch folder removed afterwards).
#
# sway refuses to run as root. Started as root (CI), the session runs under a numeric user id of
# its own that no account owns (3000000 + this script's PID), so nothing has to be created or
# removed on the machine, and whatever that id still runs at the end can only be this session's.
# The programs that look their user up (dbus-daemon refuses to start otherwise) find it in a
# passwd file of the session's own, through nss_wrapper.
# That user must read the repository and the build tree (the default umask makes them readable)
# and writes only under VL_SESSION_DIR. Started as any other user, the session runs as that user.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")

# A clean environment: never talk to the caller's bus, display or compositor.
clean_env=(-u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u XDG_RUNTIME_DIR
  -u XAUTHORITY -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP -u I3SOCK)

# Folders on the way to what the session runs (the checkout, the build tree, the command's
# paths) that other users may not enter, such as a clone in root's home (mode 700).
blocked_folders() {
  local p d seen=" "
  for p in "$here" "$PWD" "$@" $(env | sed -n 's/^\(VELTRIK\|VL\|SNI\)_[A-Za-z0-9_]*=\(\/[^:]*\)$/\2/p'); do
    [[ "$p" == /* && -e "$p" ]] || continue
    d=$(readlink -f "$p")
    [[ -d "$d" ]] || d=$(dirname "$d")
    while [[ "$d" != / ]]; do
      if (($(stat -c '0%a' "$d") % 2 == 0)) && [[ "$seen" != *" $d "* ]]; then
        seen+="$d "
      fi
      d=$(dirname "$d")
    done
  done
  # Outermost first: an inner folder is reached through the outer one's mounts.
  for d in $seen; do echo "$d"; done | awk '{ print length($0) " " $0 }' | sort -n | cut -d' ' -f2-
}

# Shows a folder again, inside this private mount namespace only, as one that others may pass
# through (mode 711: no listing): a tmpfs over it with each entry bound back in place, so every
# entry keeps its own owner and mode and nothing changes on disk.
reveal_folder() {
  local dir=$1 keep=$2 e name
  mkdir "$keep"
  mount --rbind "$dir" "$keep"
  mount -t tmpfs -o mode=0711 vl-reveal "$dir"
  for e in "$keep"/* "$keep"/.[!.]* "$keep"/..?*; do
    [[ -e "$e" || -L "$e" ]] || continue
    name=${e##*/}
    if [[ -L "$e" ]]; then
      cp -P "$e" "$dir/$name"
    elif [[ -d "$e" ]]; then
      mkdir "$dir/$name" && mount --rbind "$e" "$dir/$name"
    else
      : >"$dir/$name" && mount --bind "$e" "$dir/$name"
    fi
  done
}

if [[ -z "${VL_SWAY_STAGE:-}" && $(id -u) -eq 0 ]]; then
  mapfile -t blocked < <(blocked_folders "$@")
  if ((${#blocked[@]})) && [[ -z "${VL_REVEALED:-}" ]]; then
    # The same process (unshare execs without forking), so the session's id stays the same.
    if unshare --mount --propagation private true 2>/dev/null; then
      exec unshare --mount --propagation private env VL_REVEALED=1 "$0" "$@"
    fi
    echo "sway-session: cannot run: the session's own user id cannot enter ${blocked[*]}, and no private" \
      "mount namespace can be made here to show them; clone the project where other users can read it" >&2
    exit 77
  fi
  if ((${#blocked[@]})); then
    # The mounts' keeping place is a tmpfs of this namespace: outside it stays an empty folder.
    reveal_base=$(mktemp -d /tmp/vl-reveal.XXXXXX)
    mount -t tmpfs -o mode=0700 vl-reveal-keep "$reveal_base"
    i=0
    for d in "${blocked[@]}"; do
      reveal_folder "$d" "$reveal_base/$((i++))"
    done
    echo "sway-session: ${blocked[*]} shown to the session's user through a private mount namespace" >&2
  fi
fi

if [[ -z "${VL_SWAY_STAGE:-}" ]]; then
  VL_SESSION_DIR=$(mktemp -d /tmp/vl-sway.XXXXXX)
  chmod 700 "$VL_SESSION_DIR"
  if [[ $(id -u) -eq 0 ]]; then
    uid=$((3000000 + $$))
    chown "$uid:$uid" "$VL_SESSION_DIR"
    # XWayland's socket folder, as the system makes it at boot: made by the session user, it
    # would be theirs, and every later X server (other sessions, other ids) would refuse it.
    if [[ ! -d /tmp/.X11-unix ]]; then
      mkdir -p /tmp/.X11-unix
      chmod 1777 /tmp/.X11-unix
    fi
    nss=$(find /usr/lib /usr/lib64 -name libnss_wrapper.so -print -quit 2>/dev/null)
    if [[ -z "$nss" ]]; then
      echo "sway-session: libnss_wrapper.so not found (scripts/install-deps.sh --tests installs it)" >&2
      exit 1
    fi
    printf 'vl-sway:x:%d:%d:Veltrik test session:%s/home:/bin/sh\n' "$uid" "$uid" "$VL_SESSION_DIR" \
      >"$VL_SESSION_DIR/passwd"
    printf 'vl-sway:x:%d:\n' "$uid" >"$VL_SESSION_DIR/group"
    as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --reset-env
      env LD_PRELOAD="$nss" NSS_WRAPPER_PASSWD="$VL_SESSION_DIR/passwd" NSS_WRAPPER_GROUP="$VL_SESSION_DIR/group"
      USER=vl-sway LOGNAME=vl-sway)
  else
    uid=$(id -u)
    as_user=()
  fi
  child=
  finish() {
    local rc=$?
    if [[ -n "$child" ]] && kill -0 "$child" 2>/dev/null; then
      kill -TERM "$child" 2>/dev/null || true
      wait "$child" 2>/dev/null || true
    fi
    # With an id of its own, anything still running under it was started by this session.
    if [[ $(id -u) -eq 0 ]]; then
      # XWayland, the bus daemon and wl-copy's servers end on their own once sway and the bus
      # have gone: give them that chance before ending what is left.
      local left
      for _ in $(seq 30); do
        left=$(ps -o pid= -u "$uid" 2>/dev/null | xargs) || true
        [[ -z "$left" ]] && break
        sleep 0.1
      done
      if [[ -n "$left" ]]; then
        echo "sway-session: ending what the session left running: $(ps -o pid=,comm= -p "${left// /,}" | xargs)" >&2
        # shellcheck disable=SC2086 # one PID per word
        kill -KILL $left 2>/dev/null || true
      fi
    fi
    rm -rf "$VL_SESSION_DIR"
    if [[ -n "${reveal_base:-}" ]]; then
      # Never a recursive removal here: the folder holds the user's own folders, bound.
      umount -R "$reveal_base" 2>/dev/null || umount -l "$reveal_base" 2>/dev/null || true
      rmdir "$reveal_base" 2>/dev/null || true
    fi
    exit "$rc"
  }
  trap finish EXIT
  trap 'exit 143' TERM INT
  # setpriv --reset-env keeps only a few variables: pass what the command needs through env.
  keep=()
  while IFS='=' read -r -d '' name value; do
    case "$name" in
      DBUS_SESSION_BUS_ADDRESS | DISPLAY | WAYLAND_DISPLAY | SWAYSOCK | XDG_RUNTIME_DIR | XAUTHORITY | \
        XDG_SESSION_TYPE | XDG_CURRENT_DESKTOP | I3SOCK | HOME | USER | LOGNAME | MAIL | SHELL | PWD | OLDPWD | _) ;;
      *) keep+=("$name=$value") ;;
    esac
  done < <(env -0)
  "${as_user[@]}" env "${clean_env[@]}" "${keep[@]}" VL_SWAY_STAGE=bus VL_SESSION_DIR="$VL_SESSION_DIR" \
    PYTHONDONTWRITEBYTECODE=1 "$0" "$@" &
  child=$!
  rc=0
  wait "$child" || rc=$?
  exit "$rc"
fi

if [[ "$VL_SWAY_STAGE" == bus ]]; then
  export VL_SWAY_STAGE=session
  bus_conf="$here/dbus/session.conf"
  for arg in "$@"; do
    [[ "$arg" == -- ]] && break
    [[ "$arg" == --portal ]] && bus_conf="$VL_SESSION_DIR/portal-bus.conf"
  done
  if [[ "$bus_conf" != "$here/dbus/session.conf" ]]; then
    # The only service folder is an empty one: the installed portal back ends (and anything
    # else the session does not start itself) are never activated behind the test's back.
    mkdir -p "$VL_SESSION_DIR/bus-services"
    sed "s|@SERVICES@|$VL_SESSION_DIR/bus-services|" "$here/dbus/portal-session.conf.in" >"$bus_conf"
  fi
  exec dbus-run-session --config-file="$bus_conf" -- "$0" "$@"
fi

keyring=1 notify=1 portal=0 nested=0 extra=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-keyring) keyring=0 ;;
    --no-notify) notify=0 ;;
    --portal) portal=1 ;;
    --nested) nested=1 ;;
    --config-extra) extra=$2; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

cd "$VL_SESSION_DIR"
export HOME="$VL_SESSION_DIR/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$VL_SESSION_DIR/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
((portal)) && export XDG_CURRENT_DESKTOP=VeltrikTest
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
export LIBGL_ALWAYS_SOFTWARE=1 GTK_A11Y=none NO_AT_BRIDGE=1

VL_SESSION_NAME=sway-session
on_start_failure() { tail -n 20 "$VL_SESSION_DIR/sway.log" >&2 || true; }
# shellcheck source=session-lib.sh
. "$here/session-lib.sh"

pids=() sway_pid=
cleanup() {
  local rc=$?
  if [[ -n "$sway_pid" ]] && ! ours "$sway_pid"; then
    local status=0
    wait "$sway_pid" || status=$?
    echo "sway-session: sway ended during the session (status $status); its output:" >&2
    tail -n 30 "$VL_SESSION_DIR/sway.log" >&2 || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if ours "${pids[i]}"; then kill "${pids[i]}" 2>/dev/null || true; fi
  done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  exit $rc
}
trap cleanup EXIT INT TERM

# The session's environment reaches the command through a file the compositor writes: sway
# sets WAYLAND_DISPLAY, SWAYSOCK and XWayland's DISPLAY for what it starts.
config="$VL_SESSION_DIR/sway.conf"
{
  echo "xwayland force"
  echo "output HEADLESS-1 resolution 1920x1080 position 0 0"
  echo "focus_follows_mouse no"
  [[ -n "$extra" ]] && cat "$extra"
  echo "exec env > $VL_SESSION_DIR/sway.env.tmp && mv $VL_SESSION_DIR/sway.env.tmp $VL_SESSION_DIR/sway.env"
} >"$config"
sway -c "$config" >"$VL_SESSION_DIR/sway.log" 2>&1 &
sway_pid=$!
pids+=("$sway_pid")
sway_env_ready() {
  ours "$sway_pid" || return 2
  [[ -f "$VL_SESSION_DIR/sway.env" ]]
}
wait_for "sway" sway_env_ready
while IFS='=' read -r name value; do
  case "$name" in
    WAYLAND_DISPLAY | SWAYSOCK | DISPLAY | I3SOCK) export "$name=$value" ;;
  esac
done <"$VL_SESSION_DIR/sway.env"
sway_ready() {
  ours "$sway_pid" || return 2
  swaymsg -t get_version && xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id #'
}
wait_for "sway and XWayland" sway_ready

if ((keyring)); then
  printf 'vl-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  wait_for "gnome-keyring" has_name org.freedesktop.secrets
fi
if ((notify)); then
  dunst >"$VL_SESSION_DIR/dunst.log" 2>&1 &
  pids+=($!)
  wait_for "dunst" has_name org.freedesktop.Notifications
fi

if ((portal)); then
  # The back end first: the front end picks its back ends when it starts.
  export VL_PORTAL_LOG="$VL_SESSION_DIR/portal-calls.jsonl"
  : >"$VL_PORTAL_LOG"
  /usr/bin/python3 "$here/portal-standin.py" >"$VL_SESSION_DIR/portal-standin.log" 2>&1 &
  pids+=($!)
  standin_pid=$!
  standin_ready() {
    ours "$standin_pid" || return 2
    has_name org.freedesktop.impl.portal.desktop.veltriktest
  }
  on_start_failure() { tail -n 20 "$VL_SESSION_DIR"/portal*.log >&2 || true; }
  wait_for "portal stand-in" standin_ready
  mkdir -p "$VL_SESSION_DIR/portals"
  printf '%s\n' '[portal]' 'DBusName=org.freedesktop.impl.portal.desktop.veltriktest' \
    'Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.RemoteDesktop;' \
    'UseIn=VeltrikTest' >"$VL_SESSION_DIR/portals/veltriktest.portal"
  XDG_DESKTOP_PORTAL_DIR="$VL_SESSION_DIR/portals" /usr/libexec/xdg-desktop-portal \
    >"$VL_SESSION_DIR/portal-frontend.log" 2>&1 &
  pids+=($!)
  frontend_pid=$!
  frontend_ready() {
    ours "$frontend_pid" || return 2
    has_name org.freedesktop.portal.Desktop
  }
  wait_for "xdg-desktop-portal" frontend_ready
fi

if ((nested)); then
  printf '%s\n' '[core]' 'xwayland=true' 'idle-time=0' >"$VL_SESSION_DIR/weston.ini"
  weston --backend=wayland-backend.so --shell=kiosk-shell.so --socket=weston-1 \
    --config="$VL_SESSION_DIR/weston.ini" >"$VL_SESSION_DIR/weston.log" 2>&1 &
  pids+=($!)
  weston_pid=$!
  weston_ready() {
    ours "$weston_pid" || return 2
    [[ -S "$XDG_RUNTIME_DIR/weston-1" ]] && grep -q 'xserver listening on display' "$VL_SESSION_DIR/weston.log"
  }
  on_start_failure() { tail -n 20 "$VL_SESSION_DIR/weston.log" >&2 || true; }
  wait_for "weston" weston_ready
  export VL_NESTED_WAYLAND_DISPLAY=weston-1
  VL_NESTED_DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$VL_SESSION_DIR/weston.log" | head -n 1)
  export VL_NESTED_DISPLAY
fi

set +e
"$@"
