#!/usr/bin/env bash
# The one way into Wine for the tests: the emulator of the Windows test
# programs (CMake's CROSSCOMPILING_EMULATOR) and the command prefix of native
# tests that run a Windows program.
#
#   wine.sh KIND SESSION PROGRAM [ARGS...]   run PROGRAM under that Wine
#   wine.sh KIND SESSION start               the fixture that begins a session
#   wine.sh KIND SESSION stop                the fixture that ends it
#   wine.sh KIND SESSION check               exit 0 when this Wine runs here;
#                                            else say why and exit 77
#
# KIND: wine64, the host's Wine, or wine32, the 32-bit Wine of the root
# that scripts/wine32-root.sh makes. SESSION: a folder of the Windows build
# tree that holds, while a session is up, the Wine prefix, Wine's TMPDIR (and
# so its server's socket) and a lock held by the session's keeper. A session
# begins with a Wine server of its own that stays up until the session ends
# (Debian's wineserver wrapper passes -p0, so a server that wine starts by
# itself begins to shut down the moment its last client exits, and a wine
# started in that moment dies with "Connection reset by peer"), then
# initialises the prefix. Its keeper ends it when `stop` says so or when the
# process that started it (the ctest run) has ended, and then the folder goes.
# A program run while no session is up runs in a session of its own, in a
# temporary folder beside SESSION, that ends with it.
#
# The 32-bit Wine runs in the namespace of scripts/wine-namespace.sh: the
# session's keeper makes it, and every run enters it (nsenter), so that its
# server, its binfmt_misc (under QEMU) and its mounts are reached by every run
# and outlive none. The session of a CTest run (`start`) has a network of its
# own where the rights allow it (root): the folder's namespace.pid names a
# process in it, which every run enters, as a test does before it opens the
# sockets that a Windows program must list.
#
# A run passes standard input, output, error and the exit status through, and
# gives Wine TZ, WINEDLLOVERRIDES (after our own) and LYSTREL_* from the
# caller's environment: Wine takes a process's time zone and DLL overrides
# from the Unix environment it starts in.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine-namespace.sh
. "$here/wine-namespace.sh"

[ $# -ge 3 ] || { echo "usage: wine.sh wine64|wine32 SESSION start|stop|check|PROGRAM [ARGS...]" >&2; exit 2; }
kind="$1" session="$2"
shift 2
case "$kind" in wine64 | wine32) ;; *) echo "error: unknown Wine $kind" >&2; exit 2 ;; esac
session="$(cd "$(dirname "$session")" 2>/dev/null && pwd)/$(basename "$session")"

# A Wine that cannot run here skips what needs it (exit 77, with the
# reason), but under `make check`, which installs every Wine the tests need
# (LYSTREL_CHECK_REQUIRES_ALL=1), it is a fault: exit 1 with the reason.
skip() {
  if [ "${LYSTREL_CHECK_REQUIRES_ALL:-}" = 1 ]; then
    echo "FAILED: this Wine must run under make check: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# Why this Wine cannot run here, or nothing.
unavailable() {
  if [ "$kind" = wine64 ]; then
    command -v wine >/dev/null && command -v wineserver >/dev/null ||
      echo "wine is not installed (scripts/install-deps.sh installs it)"
  else
    [ "$(id -u)" -eq 0 ] || { echo "the 32-bit Wine needs root rights (namespaces, chroot)"; return; }
    # A complete root includes QEMU wherever the kernel runs no i386 program.
    bash "$here/wine32-root.sh" --check | sed 's/^SKIP: //'
  fi
}

# The environment of Wine in session folder $1, as NAME=VALUE words.
wine_environment() {
  local overrides="mscoree,mshtml="
  [ -n "${WINEDLLOVERRIDES:-}" ] && overrides="$overrides;$WINEDLLOVERRIDES"
  echo "WINEPREFIX=$1/prefix"
  echo "TMPDIR=$1/tmp"
  echo "WINEDEBUG=-all"
  echo "WINEDLLOVERRIDES=$overrides"
  # With a zone, also the offset in force there now by the host's own zone
  # data (+HHMM), which the local time cases hold Wine's against.
  [ -n "${TZ:-}" ] && echo "TZ=$TZ" && echo "LYSTREL_HOST_UTC_OFFSET=$(date +%z)"
  env | grep '^LYSTREL_' || true
}

# Debian's 64-bit Wine comes without its preloader, the program that keeps
# the address ranges a Windows process needs free before the Linux loader
# places anything. With the layout randomised, about one start in a thousand
# failed here before the program's first line (exit 66, the low byte of
# STATUS_DLL_INIT_FAILED, or exit 1, and no output); with randomisation off
# for Wine's processes, 4,000 starts in a row did not. Where a seccomp filter
# refuses that personality, Wine runs as it is.
fixed_layout=()
if [ "$kind" = wine64 ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed_layout=(setarch "$(uname -m)" -R)
fi

# The start of process $1 (clock ticks after boot: field 22 of its stat,
# counted after the command name), or nothing once it has ended. With its
# pid, it names one process: a pid alone may by now name another.
start_of() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20:-}"
}

# Whether "PID START" ($1) still names the process it named: the pid's
# process has that start. Every act on a session's process by its pid asks
# first, so that a pid given to another process is never entered or killed.
same_process() {
  local pid="${1% *}" start="${1#* }"
  [ -n "$pid" ] && [ -n "$start" ] && [ "$(start_of "$pid")" = "$start" ]
}

# Runs a command with the Wine environment of session $1: on the host, or in
# the root; inside the namespaces of process $2 ("PID START") when it is
# given (for wine64 its network, for wine32 also its user, mount and pid
# namespaces). Once that process has ended, nothing runs: exit status 125.
in_session() {
  local folder="$1" namespace="$2" environment
  shift 2
  mapfile -t environment < <(wine_environment "$folder")
  if [ -n "$namespace" ] && ! same_process "$namespace"; then
    echo "error: the namespace of the Wine session in $folder has ended" >&2
    return 125
  fi
  if [ "$kind" = wine64 ] && [ -z "$namespace" ]; then
    env "${environment[@]}" "${fixed_layout[@]}" "$@"
  elif [ "$kind" = wine64 ]; then
    nsenter --target "${namespace% *}" --net -- env "${environment[@]}" "${fixed_layout[@]}" "$@"
  elif [ -z "$namespace" ]; then
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 "${environment[@]}" "$@"
  else
    nsenter --target "${namespace% *}" --user --mount --pid --net -- \
      chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 "${environment[@]}" "$@"
  fi
}

# The server and the prefix: wineserver -p (no number) stays until it is
# told to end; it forks into the background once its socket is ready.
begin_wine() {
  local folder="$1" namespace="$2"
  in_session "$folder" "$namespace" wineserver -p </dev/null >/dev/null 2>&1 ||
    { echo "error: wineserver did not start"; return 1; }
  # The prefix's first client starts Wine's own processes (services.exe and
  # others), which keep the standard error they were started with: started
  # here, they hold no caller's pipe open.
  in_session "$folder" "$namespace" wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 ||
    { echo "error: Wine could not initialise the prefix in $folder"; return 1; }
}

# The keeper of session $1 for owner $2, with the network $3 (private or
# host); reports "ready" or why not on its standard output, then holds the
# session until told to end or the owner ends.
#
# A private network holds only the sockets of the session's own programs and
# of the tests that enter it (namespace.pid names a process inside by its pid
# and its start), so that
# the tables a Windows program reads there do not change with whatever else
# the host opens and closes meanwhile.
keep() {
  folder="$1" owner="$2" network="$3" namespace="" helper="" helper_id="" line=""
  # The owner by its pid and start: a pid given to another process once the
  # owner has ended must not keep the session up.
  owner_start="$(start_of "$owner")"
  exec 9>"$folder/lock"
  flock -n 9 || { echo "error: a session is already up in $folder"; exit 1; }
  echo "$$" >"$folder/keeper.pid"
  ending=no
  trap 'ending=yes' TERM
  # A starter killed before it read "ready" must not take the keeper with it
  # (SIGPIPE on the write): the keeper goes on, finds its owner gone, and
  # ends the session it has begun.
  trap '' PIPE
  # Whatever way the keeper ends, it ends what it began.
  trap end_session EXIT
  if [ "$kind" = wine64 ]; then
    if [ "$network" = private ]; then
      # A process that holds a network of its own with loopback up; it has
      # the pid unshare had, as unshare and bash exec the next program.
      coproc NETWORK { exec unshare --net /bin/bash -c 'ip link set lo up && echo ready && exec sleep infinity' 9>&-; }
      helper="$NETWORK_PID"
      helper_id="$helper $(start_of "$helper")"
      read -r line <&"${NETWORK[0]}"
      [ "$line" = ready ] || { echo "error: the private network of the session did not come up"; exit 1; }
      namespace="$helper_id"
      echo "$namespace" >"$folder/namespace.pid"
    fi
    begin_wine "$folder" "$namespace" 9>&- || exit 1
  else
    # The namespace's pid 1 is this script in `inner` form: it begins Wine
    # there and prints its own pid as the host sees it.
    coproc NAMESPACE { root_namespace_network="$network" in_root_namespace "$root" "$(dirname "$folder")" \
      bash "${BASH_SOURCE[0]}" "$kind" "$folder" inner 9>&-; }
    helper="$NAMESPACE_PID"
    read -r line <&"${NAMESPACE[0]}"
    case "$line" in
      "ready "*" "*) namespace="${line#ready }" ;;
      *) echo "${line:-error: the namespace of the 32-bit Wine ended early}"; exit 1 ;;
    esac
    echo "$namespace" >"$folder/namespace.pid"
  fi
  echo ready 2>/dev/null
  exec >/dev/null 2>&1 </dev/null
  while [ "$ending" = no ] && same_process "$owner $owner_start"; do
    sleep 5 9>&- &
    wait $! 2>/dev/null
  done
}

# Ends the session that keep began, as far as it got: Wine's server with
# every process of the prefix, the holder of the session's network or the
# namespace of the 32-bit Wine, then the folder. Each process is acted on
# only while its pid still names it.
end_session() {
  if [ "$kind" = wine64 ]; then
    if [ -z "$helper" ] || same_process "$helper_id"; then
      in_session "$folder" "$namespace" wineserver -k
      in_session "$folder" "$namespace" wineserver -w
    fi
    if [ -n "$helper" ]; then
      same_process "$helper_id" && kill -KILL "$helper"
      wait "$helper"
    fi
  elif [ -n "$helper" ]; then
    [ -n "$namespace" ] && same_process "$namespace" && kill -KILL "${namespace% *}"
    wait "$helper"
  fi
  rm -rf --one-file-system "$folder"
}

# Begins session $1 for owner $2 with network $3 (private or host); returns
# when it is up, or says why not.
start() {
  local folder="$1" owner="$2" network="$3" reason status
  reason="$(unavailable)"
  [ -z "$reason" ] || skip "$reason"
  if [ -e "$folder/lock" ] && ! flock -n "$folder/lock" true; then
    echo "error: a Wine session is already up in $folder" >&2
    return 1
  fi
  rm -rf --one-file-system "$folder"
  mkdir -p "$folder/prefix" "$folder/tmp" || return 1
  mkfifo "$folder/ready" || return 1
  setsid bash "${BASH_SOURCE[0]}" "$kind" "$folder" keep "$owner" "$network" >"$folder/ready" 2>/dev/null </dev/null &
  local line=""
  read -r line <"$folder/ready"
  rm -f "$folder/ready"
  [ "$line" = ready ] && return 0
  echo "${line:-error: the keeper of $folder ended early}" >&2
  stop "$folder"
  return 1
}

# Ends session $1: tells its keeper, waits for it to end, removes the folder.
stop() {
  local folder="$1"
  [ -d "$folder" ] || return 0
  if [ -f "$folder/keeper.pid" ] && ! flock -n "$folder/lock" true; then
    kill -TERM "$(cat "$folder/keeper.pid")" 2>/dev/null
    flock "$folder/lock" true
  fi
  rm -rf --one-file-system "$folder"
}

case "$1" in
  check)
    reason="$(unavailable)"
    [ -z "$reason" ] || skip "$reason"
    ;;
  start)
    # The session of a CTest run has a private network where the rights
    # allow it (root); tests that hold sockets for its programs enter it.
    network=host
    [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null && network=private
    start "$session" "$PPID" "$network"
    ;;
  stop) stop "$session" ;;
  keep) keep "$session" "$2" "$3" ;;
  inner)
    # pid 1 of the namespace: /proc here is still the host's, so
    # /proc/self names this shell's host pid, and its stat its start.
    read -r host_pid _ </proc/self/stat
    host_start="$(start_of "$host_pid")"
    reason="$(begin_wine "$session" "" 2>&1)" || { echo "${reason:-error: Wine did not start}"; exit 1; }
    echo "ready $host_pid $host_start"
    exec sleep infinity
    ;;
  *)
    program="$1"
    shift
    [ -f "$program" ] && program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
    if [ -e "$session/lock" ] && ! flock -n "$session/lock" true; then
      namespace=""
      [ -f "$session/namespace.pid" ] && namespace="$(cat "$session/namespace.pid")"
      in_session "$session" "$namespace" wine "$program" "$@"
      exit $?
    fi
    # No session is up: one of this run's own.
    own="$(mktemp -d "$(dirname "$session")/wine-run.XXXXXX")" || exit 1
    trap 'stop "$own"' EXIT
    # The host's network: the caller's sockets are there.
    start "$own" "$$" host || exit $?
    namespace=""
    [ -f "$own/namespace.pid" ] && namespace="$(cat "$own/namespace.pid")"
    in_session "$own" "$namespace" wine "$program" "$@"
    ;;
esac
