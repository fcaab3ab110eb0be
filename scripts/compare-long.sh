#!/usr/bin/env bash
# The long comparison of the Linux tool's address text and local time with
# Wine's Win32 answers: the same comparer that
# `make check` runs, with a long random stream (120000 cases per function
# unless LYSTREL_COMPARE_CASES says otherwise) and a fresh stream number (unless
# LYSTREL_COMPARE_STREAM gives one), under the 64-bit Wine and, where this
# machine has it (make wine32-root), the 32-bit one. Every difference goes to a
# report file as well.
#
#   compare-long.sh [native build folder]     (default: build)
#
# The native build must have the tests built (make check, or make native with
# GoogleTest installed) and scripts/build-windows.sh must have built the
# Windows probes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
program="$build/tests/compare/lystrel_compare_tests"
if [ ! -x "$program" ]; then
  echo "error: $program is missing: build the native tests first (make check)" >&2
  exit 1
fi

export LYSTREL_COMPARE_CASES="${LYSTREL_COMPARE_CASES:-120000}"
export LYSTREL_COMPARE_STREAM="${LYSTREL_COMPARE_STREAM:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
report="$(mktemp "${TMPDIR:-/tmp}/lystrel-compare-XXXXXX.txt")"
export LYSTREL_COMPARE_REPORT="$report"

echo "== random stream $LYSTREL_COMPARE_STREAM, $LYSTREL_COMPARE_CASES random cases per function"
status=0
# Each Wine runs in a session of its own (scripts/wine.sh); a Wine this
# machine lacks makes its cases report themselves skipped.
"$program" --gtest_color=no --gtest_filter='Wine/Compare.*' || status=$?
if [ -s "$report" ]; then
  echo "== differences: $report (rerun with LYSTREL_COMPARE_STREAM=$LYSTREL_COMPARE_STREAM)"
else
  rm -f "$report"
fi
exit "$status"
