#!/usr/bin/env bash
# One Wine session for a batch of Wine runs: a private folder that holds the
# prefix and serves as TMPDIR (so that Wine's server folder, wine-XXXXXX, is
# made in it too), a wineserver started before the first client and kept up
# until the last one has ended, then ended and waited for, and the folder
# removed, also when the batch fails or is interrupted.
#
# Why the server is ours: Debian's wineserver wrapper passes -p0, and a server
# that wine starts by itself behaves the same, so such a server begins to shut
# down the moment its last client exits; a wine started in that moment connects
# to a closing socket and dies ("recvmsg: Connection reset by peer"). Options
# apply in order, so the -p given here overrides the wrapper's -p0: the server
# stays until the session ends it.
#
# As a command, for the host's Wine:
#   wine-session.sh COMMAND [ARGS...]
# runs COMMAND with WINEPREFIX, TMPDIR, WINEDEBUG, WINEDLLOVERRIDES and
# LYSTREL_WINE_SESSION (the session folder) set, and exits with its status.
# Without Wine it prints "SKIP: <why>" and exits with 77.
#
# Sourced (scripts/wine32.sh does, for the 32-bit Wine of its i386 root), it
# gives wine_session_begin and wine_session_end. The array wine_session_runner
# is the command prefix that runs a program where that Wine lives: empty for
# the host's, a chroot for the root's.
#
# A session whose owner was killed (a test that ran out of time gets SIGKILL
# and no trap runs) leaves its folder; the next session made in the same
# parent folder ends that server and removes the folder.

wine_session_runner=()
wine_session_host=""       # the session folder as this script sees it
wine_session_inner=""      # the same folder as the runner's programs see it
wine_session_environment=()

# The start time of a process in clock ticks since boot, so that an owner
# whose pid was reused is not taken for alive.
wine_session_process_start() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  # Field 22 of the line; the 20th after the command name.
  set -- $stat
  echo "${20}"
}

# Ends the server of a session folder and removes the folder.
wine_session_remove() {
  local host="$1" inner="$2"
  if [ -d "$host/prefix" ]; then
    "${wine_session_runner[@]}" env WINEPREFIX="$inner/prefix" TMPDIR="$inner/tmp" \
      wineserver -k >/dev/null 2>&1 || true
    "${wine_session_runner[@]}" env WINEPREFIX="$inner/prefix" TMPDIR="$inner/tmp" \
      wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf --one-file-system "$host"
}

# Removes the sessions in HOST_PARENT whose owner has ended. The owner's pid
# and start time are part of the folder's name, set when the folder is made.
wine_session_sweep() {
  local host_parent="$1" inner_parent="$2" folder owner pid start
  for folder in "$host_parent"/lystrel-wine.*.*.*; do
    [ -d "$folder" ] || continue
    owner="${folder##*/lystrel-wine.}"
    pid="${owner%%.*}"
    owner="${owner#*.}"
    start="${owner%%.*}"
    if [ "$(wine_session_process_start "$pid")" = "$start" ]; then
      continue
    fi
    wine_session_remove "$folder" "$inner_parent/${folder##*/}"
  done
}

# wine_session_adopt HOST INNER
# Sets the folders and the environment of the session in HOST (INNER for the
# runner's programs), for a process that runs in a session another one began
# and will end.
wine_session_adopt() {
  wine_session_host="$1"
  wine_session_inner="$2"
  wine_session_environment=(
    "WINEPREFIX=$wine_session_inner/prefix" "TMPDIR=$wine_session_inner/tmp" WINEDEBUG=-all
    # No Mono or Gecko installers for a fresh prefix.
    "WINEDLLOVERRIDES=mscoree,mshtml=" "LYSTREL_WINE_SESSION=$wine_session_inner")
}

# wine_session_begin HOST_PARENT INNER_PARENT
# Makes the session folder in HOST_PARENT (which the runner's programs see as
# INNER_PARENT), starts its server, checks that the server is up and
# initialises the prefix. On failure it says why on standard error, leaves
# nothing behind and returns 1.
wine_session_begin() {
  local host_parent="$1" inner_parent="$2"
  wine_session_sweep "$host_parent" "$inner_parent"
  local owner
  owner="$$.$(wine_session_process_start $$)"
  wine_session_host="$(mktemp -d "$host_parent/lystrel-wine.$owner.XXXXXX")" || {
    echo "error: cannot create a Wine session folder in $host_parent" >&2
    return 1
  }
  wine_session_adopt "$wine_session_host" "$inner_parent/${wine_session_host##*/}"
  mkdir "$wine_session_host/prefix" "$wine_session_host/tmp" || {
    echo "error: cannot fill the Wine session folder $wine_session_host" >&2
    wine_session_end
    return 1
  }
  # The server forks into the background once its socket is ready; -p with
  # no number keeps it until it is told to end.
  if ! "${wine_session_runner[@]}" env "${wine_session_environment[@]}" wineserver -p \
      </dev/null >/dev/null 2>&1; then
    echo "error: wineserver did not start for $wine_session_host" >&2
    wine_session_end
    return 1
  fi
  if [ -z "$(find "$wine_session_host/tmp" -type s -name socket 2>/dev/null)" ]; then
    echo "error: wineserver started but made no socket in $wine_session_host/tmp" >&2
    wine_session_end
    return 1
  fi
  # The prefix's first client starts Wine's own processes (services.exe,
  # winedevice.exe and others), which live as long as the server and keep the
  # standard error they were started with. They are started here, with no
  # caller's pipe to hold open.
  if ! "${wine_session_runner[@]}" env "${wine_session_environment[@]}" wine cmd.exe /c exit 0 \
      </dev/null >/dev/null 2>&1; then
    echo "error: Wine could not initialise the prefix in $wine_session_host" >&2
    wine_session_end
    return 1
  fi
}

# Ends the session's server (and with it every Wine process of the session),
# waits for it to end, and removes the folder. Safe to call twice.
wine_session_end() {
  [ -n "$wine_session_host" ] || return 0
  wine_session_remove "$wine_session_host" "$wine_session_inner"
  wine_session_host=""
  wine_session_inner=""
}

# The command form: a session of the host's Wine around one command.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  if [ $# -eq 0 ]; then
    echo "usage: wine-session.sh COMMAND [ARGS...]" >&2
    exit 2
  fi
  for program in wine wineserver; do
    if ! command -v "$program" >/dev/null; then
      echo "SKIP: $program is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
  # The command runs in the background so that a signal to this script is
  # handled at once: the command is ended first, then the session.
  child=""
  finish() {
    [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
    wine_session_end
  }
  trap finish EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  parent="${TMPDIR:-/tmp}"
  wine_session_begin "$parent" "$parent" || exit 1
  status=0
  # Standard input is passed on explicitly: a background command would get
  # /dev/null.
  env "${wine_session_environment[@]}" "$@" <&0 &
  child=$!
  wait "$child" || status=$?
  child=""
  exit "$status"
fi
