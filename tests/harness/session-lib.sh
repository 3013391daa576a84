# Shared by desktop-session.sh and sway-session.sh (sourced). VL_SESSION_NAME names the
# session in messages; a function `on_start_failure`, when defined, adds what explains a failure.

# Polls until a command succeeds; a service that never comes up ends the session with a
# message (a test must not run against a half-made desktop).
# A check that returns 2 means the service has ended: no use waiting for it.
wait_for() {
  local what=$1 rc=0
  shift
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0 || rc=$?
    if ((rc == 2)); then
      echo "$VL_SESSION_NAME: $what ended while starting" >&2
      if declare -F on_start_failure >/dev/null; then on_start_failure; fi
      exit 1
    fi
    sleep 0.1
  done
  echo "$VL_SESSION_NAME: $what did not come up within 30 s" >&2
  if declare -F on_start_failure >/dev/null; then on_start_failure; fi
  exit 1
}
has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Whether a PID is still a child of this shell. bash reaps a child that ends, and its PID is
# then free for any new program (PIDs wrap within minutes here): a plain `kill` of a stale PID
# could end another session's window manager.
ours() {
  local stat
  # cat, not $(<…): under set -e, bash 5.2 exits when that file is missing.
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) } # past the command name, which may hold spaces
  [[ ${stat#* } == "$$ "* ]]
}
