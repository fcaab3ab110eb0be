#!/usr/bin/env bash
# The phases of `make check` after the packages: each says what it does when
# it begins and how long it took when it ends, and the end gives the time of
# every phase. A failing phase ends the check with its status.
#
# Interrupted (Ctrl-C, or SIGTERM), the check says so, waits for what the
# phase had started to end, and removes its temporary folder, in which every
# script and test of the check makes its temporary files; nothing it made is
# left in /tmp. Run by make, it then hands the signal to make, which ends
# quietly with it: an interrupted check never reads as a failed build, nor as
# a passed one.
#
#   check.sh BUILD [PHASES]
#
# PHASES, a file that sets `phases` anew, stands in for the phases (the
# workshop's own test of this script).
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=progress.sh
. scripts/progress.sh
build="$1"
# Everything the tests need is installed by now: a Wine that cannot run, or
# whose cases cannot be listed, fails its cases instead of skipping them.
export LYSTREL_CHECK_REQUIRES_ALL=1
# The check's temporary files, its tests' among them, in one folder that is
# as open as /tmp is (the unprivileged cases write there too).
check_tmp="$(mktemp -d /tmp/lystrel-check.XXXXXX)" || exit 1
chmod 1777 "$check_tmp"
export TMPDIR="$check_tmp"
trap 'rm -rf "$check_tmp"' EXIT

roots() {
  bash scripts/wine32-root.sh || [ $? -eq 77 ] || return 1
  bash scripts/systemd-root.sh || [ $? -eq 77 ]
}
native() { bash scripts/configure.sh native "$build" >/dev/null && cmake --build "$build"; }

# Each phase: its name, then its command.
phases=(
  "the Debian roots of the 32-bit Wine and of systemd" roots
  "the native build" native
  "the Windows builds" "bash scripts/build-windows.sh"
  "the sanitizer build and suite, fuzz smoke" "bash scripts/check-extra.sh"
  "the release and package checks" "bash scripts/check-package.sh $build/bench/lystrel_load"
  "the plain suite" "bash scripts/check-suite.sh $build"
)
# shellcheck source=/dev/null
[ -z "${2:-}" ] || . "$2"
count=$((${#phases[@]} / 2))
names=() times=()
started=$SECONDS
current=""
phase_pid=""

summary() {
  local index
  echo "== phase times (total $((SECONDS - started)) s):"
  for index in "${!names[@]}"; do
    printf '   %5d s  %s\n' "${times[$index]}" "${names[$index]}"
  done
}

interrupted() {
  local signal="$1"
  trap '' INT TERM
  echo
  echo "== make check interrupted during $current after $((SECONDS - started)) s; ending what it started"
  # The phase runs in a process group of its own: all of it is ended, and
  # waited for (at most a minute before it is killed).
  if [ -n "$phase_pid" ]; then
    kill -TERM -- "-$phase_pid" 2>/dev/null
    wait "$phase_pid" 2>/dev/null
    local waited=0
    while pgrep -g "$phase_pid" >/dev/null 2>&1; do
      if [ "$waited" -ge 600 ]; then
        kill -KILL -- "-$phase_pid" 2>/dev/null
        break
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  fi
  rm -rf "$check_tmp"
  echo "== make check interrupted: nothing failed, the check did not finish"
  trap - EXIT "$signal"
  # make's own handler then ends make by the same signal, without a word.
  case "$(cat "/proc/$PPID/comm" 2>/dev/null)" in
    make | gmake) kill "-$signal" "$PPID" 2>/dev/null; exit 0 ;;
  esac
  kill "-$signal" $$
}
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
# Each phase in a process group of its own, which an interruption ends whole.
set -m

for ((index = 0; index < count; ++index)); do
  name="${phases[$((index * 2))]}"
  command="${phases[$((index * 2 + 1))]}"
  current="phase $((index + 1))/$count ($name)"
  begin=$SECONDS
  status=0
  echo "== phase $((index + 1))/$count: $name ($(date '+%H:%M:%S'))"
  # A phase's command is shell words, quotes and all.
  eval "run_with_heartbeat $command" &
  phase_pid=$!
  wait "$phase_pid" || status=$?
  phase_pid=""
  names+=("$name")
  times+=($((SECONDS - begin)))
  echo "== phase $name: $([ "$status" -eq 0 ] && echo done || echo "FAILED (status $status)") in $((SECONDS - begin)) s"
  if [ "$status" -ne 0 ]; then
    summary
    exit "$status"
  fi
done
summary
