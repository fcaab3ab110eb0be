#!/usr/bin/env bash
# The phases of `make check` after the packages: each says what it does when
# it begins and how long it took when it ends, and the end gives the time of
# every phase. A failing phase ends the check with its status.
#
#   check.sh BUILD MAKE
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=progress.sh
. scripts/progress.sh
build="$1" make="$2"
# Everything the tests need is installed by now: a Wine that cannot run, or
# whose cases cannot be listed, fails its cases instead of skipping them.
export LYSTREL_CHECK_REQUIRES_ALL=1
names=() times=()
started=$SECONDS

phase() {
  local name="$1" begin=$SECONDS status=0
  shift
  echo "== phase $((${#names[@]} + 1))/6: $name ($(date '+%H:%M:%S'))"
  run_with_heartbeat "$@" || status=$?
  names+=("$name")
  times+=($((SECONDS - begin)))
  echo "== phase $name: $([ "$status" -eq 0 ] && echo done || echo "FAILED (status $status)") in $((SECONDS - begin)) s"
  if [ "$status" -ne 0 ]; then
    summary
    exit "$status"
  fi
}

summary() {
  local index
  echo "== phase times (total $((SECONDS - started)) s):"
  for index in "${!names[@]}"; do
    printf '   %5d s  %s\n' "${times[$index]}" "${names[$index]}"
  done
}

phase "the Debian roots of the 32-bit Wine and of systemd" "$make" wine32-root systemd-root
phase "the native build" "$make" native
phase "the Windows builds" "$make" windows
phase "the sanitizer build and suite, fuzz smoke" bash scripts/check-extra.sh
phase "the release and package checks" bash scripts/check-package.sh "$build/bench/lystrel_load"
phase "the plain suite" bash scripts/check-suite.sh "$build"
summary
