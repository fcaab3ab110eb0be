#!/usr/bin/env bash
# Kills test runs at random moments and lists what they leave behind: what a
# user who presses Ctrl-C, a CI that times out or the out-of-memory killer
# would leave on the machine.
#
#   kill-check.sh [BUILD] [TRIES] [KINDS]
#
# BUILD is a native build with its tests (default: build); TRIES how often
# each kind of case is killed with each signal (default 10); KINDS a list of
# systemd, hardened, capable and wine (default: all four). For each kind and each of
# SIGKILL, SIGINT and SIGTERM, ctest runs the kind's cases in a session of
# its own, and the whole process group is killed at a random moment. Then,
# once the group has ended, the check lists what is left: processes the run
# started (also outside its group, like a Wine session's keeper), the tests'
# control groups, systemd-nspawn's state, the tests' folders and mounts, and
# copies of the tool with file capabilities, and the owner iterator's BPF
# program still loaded. While a run goes, the shared
# temporary folders are searched for capable copies every 50 ms. Processes
# get 20 seconds to end (a Wine session's keeper ends its session within 5
# seconds of its owner's end). Then the next run's sweep runs (the case of
# the host-state lock) and what is still left is listed again.
#
# Only what its own runs made is judged, so that other users' processes and
# files on a shared machine are never taken for leftovers: each run has a
# temporary folder of its own (TMPDIR), where the cases make their folders
# and copies, and a mark in its environment; a process counts when it is in
# the run's session or carries the mark. Every text read from the system
# (command lines, file names) is printed escaped (cat -v): a name cannot
# write control sequences to the terminal or lines of its own.
#
# Exit status 0 when nothing was left after the sweep and no capable copy
# was ever seen; 1 otherwise; 2 for a wrong call. Needs root.
#
# Sourced (the workshop's test of it), it defines its functions and runs
# nothing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The cases of a kind, and the longest they take here (seconds): each run is
# killed at a random moment within that time.
select_of() {
  case "$1" in
    systemd) echo "-R RealSystemd" ;;
    hardened) echo "-R HardenedProc" ;;
    capable) echo "-R CapableUser" ;;
    wine) echo "-L wine64" ;;
  esac
}
span_of() {
  case "$1" in
    systemd) echo 9000 ;;
    hardened) echo 1500 ;;
    capable) echo 12000 ;;
    wine) echo 12000 ;;
  esac
}

# Every process of the current run as "PID START COMMAND", where START
# (clock ticks after boot) tells a process apart from a later one given its
# pid: those in the run's session, and those whose environment carries the
# run's mark (a case may start a session of its own).
processes() {
  local stat pid rest fields session
  for stat in /proc/[0-9]*/stat; do
    { read -r pid rest <"$stat"; } 2>/dev/null || continue
    fields="${rest##*) }"
    # shellcheck disable=SC2086
    set -- $fields
    session="${4:-}"
    if [ "$session" != "$run" ] && ! { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "$mark"; then
      continue
    fi
    printf '%s %s %s\n' "$pid" "${20:-}" "$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c1-100)"
  done
}

# Text read from the system, made safe to print: control bytes and bytes
# above 127 are shown as ^X and M- sequences.
escaped() { LC_ALL=C cat -v; }

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Capable copies of the tool in the run's temporary folder.
capable_copies() {
  getcap -r "$run_tmp" 2>/dev/null
}

# What a killed run may leave, one line each, but processes.
leftovers() {
  local hierarchy
  for hierarchy in /sys/fs/cgroup /sys/fs/cgroup/*; do
    [ -e "$hierarchy/cgroup.procs" ] || continue
    find "$hierarchy" -maxdepth 1 -name 'lystrel-*' -type d -printf 'control group %p\n' 2>/dev/null
  done
  [ -e /run/systemd/nspawn ] && [ "$nspawn_before" = no ] && echo "systemd-nspawn state /run/systemd/nspawn"
  find "$run_tmp" -mindepth 1 -maxdepth 1 -printf 'folder %p\n' 2>/dev/null
  find "$build" "$here/.." -maxdepth 2 \( -name 'wine-session' -o -name 'wine-run.*' \) -printf 'Wine session %p\n' 2>/dev/null
  findmnt -rn -o TARGET 2>/dev/null | grep -E '^/(tmp|var|work|root|srv|opt|run/lystrel)' | sed 's/^/mount /'
  capable_copies | sed 's/^/capable copy /'
  # The kernel unloads the program when its last holder ends.
  bpftool prog show 2>/dev/null | grep -o 'name socket_holders' | sed 's/^/BPF program /'
}

# The processes of the run that still run after 20 seconds.
new_processes() {
  local deadline=$((SECONDS + 20)) left
  while :; do
    left="$(processes)"
    [ -z "$left" ] || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 1
  done
  printf '%s' "$left" | sed '/^$/d; s/^/process /'
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
build="$(cd "${1:-$here/../build}" 2>/dev/null && pwd)" || { echo "error: no build folder ${1:-build}" >&2; exit 2; }
tries="${2:-10}"
kinds="${3:-systemd hardened capable wine}"
[ "$(id -u)" -eq 0 ] || { echo "error: kill-check.sh needs root (the cases it kills do)" >&2; exit 2; }
e2e="$build/tests/e2e/lystrel_e2e_tests"
[ -x "$e2e" ] || { echo "error: $e2e is not built" >&2; exit 2; }
work="$(mktemp -d /tmp/lystrel-kill-check.XXXXXX)"
trap 'rm -rf "$work"' EXIT
run=""
run_tmp=""
mark=""
nspawn_before=no
[ -e /run/systemd/nspawn ] && nspawn_before=yes
harm=0
seen_capable=0
for kind in $kinds; do
  select="$(select_of "$kind")"
  [ -n "$select" ] || { echo "error: unknown kind $kind" >&2; exit 2; }
  span="$(span_of "$kind")"
  for signal in KILL INT TERM; do
    left_after_kill=0
    left_after_sweep=0
    for try in $(seq 1 "$tries"); do
      : >"$work/seen"
      run_tmp="$(mktemp -d "$work/run.XXXXXX")"
      chmod 1777 "$run_tmp"
      mark="LYSTREL_KILL_CHECK_RUN=$(basename "$run_tmp")"
      # shellcheck disable=SC2086
      TMPDIR="$run_tmp" env "$mark" setsid ctest --test-dir "$build" $select >/dev/null 2>&1 </dev/null &
      run=$!
      # A moment within the span: RANDOM gives 0-32767, so two of them.
      delay=$(((RANDOM * 32768 + RANDOM) % span))
      started="$(now_ms)"
      # Capable copies are looked for while the run goes.
      while [ $(($(now_ms) - started)) -lt "$delay" ]; do
        capable_copies >>"$work/seen"
        sleep 0.05
      done
      kill -s "$signal" -- "-$run" 2>/dev/null
      # The group's processes that do not die of the signal get SIGKILL once
      # ctest itself has gone, as a terminal's hangup would give them.
      wait "$run" 2>/dev/null
      kill -s KILL -- "-$run" 2>/dev/null
      if [ -s "$work/seen" ]; then
        seen_capable=1
        echo "$kind, SIG$signal, try $try: a capable copy was reachable during the run:"
        sort -u "$work/seen" | escaped | sed 's/^/  /'
      fi
      after="$( (new_processes; leftovers) | sed '/^$/d')"
      if [ -n "$after" ]; then
        left_after_kill=$((left_after_kill + 1))
        echo "$kind, SIG$signal, try $try: left right after the kill:"
        printf '%s\n' "$after" | escaped | sed 's/^/  /'
        TMPDIR="$run_tmp" "$e2e" --gtest_filter='HostState.WhatAKilledRun*' >/dev/null 2>&1
        after="$( (new_processes; leftovers) | sed '/^$/d')"
        if [ -n "$after" ]; then
          left_after_sweep=$((left_after_sweep + 1))
          harm=1
          echo "  ... and after the next run's sweep:"
          printf '%s\n' "$after" | escaped | sed 's/^/    /'
        fi
      fi
      rm -rf "$run_tmp"
    done
    echo "== $kind, SIG$signal: $tries kills, $left_after_kill left something right after, $left_after_sweep after the next run's sweep"
  done
done
if [ "$harm" -eq 0 ] && [ "$seen_capable" -eq 0 ]; then
  echo "== nothing left after any kill once the next run swept, and no capable copy reachable during any run"
  exit 0
fi
echo "== something was left (above)"
exit 1
