#!/usr/bin/env bash
# Runs the Windows test program of the system queries once under one Wine and
# stores its result lines for the per-check CTest cases (system_check_case.sh).
#
#   run_system_checks.sh wine64 <windows-tests folder> <output file>
#   run_system_checks.sh wine32 <windows-tests folder> <output file>
#
# wine64: the host's Wine, in a session of scripts/wine-session.sh.
# wine32: the 32-bit Wine of scripts/wine32.sh, in its i386 root.
# When the run cannot happen here the output file holds "SUITE SKIP: <why>"
# and the status is 77; otherwise the status is 0 when the program ran to
# its totals line, whatever its checks said (each check is its own case).
set -uo pipefail
kind="$1" folder="$2" output="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
suite="$here/system_checks_suite.sh"
exe="$folder/lystrel_system_checks.exe"
rm -f "$output"

skip() {
  echo "SUITE SKIP: $*" >"$output"
  echo "SKIP: $*"
  exit 77
}

[ -f "$exe" ] || { echo "error: $exe is missing: build it with scripts/build-windows.sh" >&2; exit 1; }

case "$kind" in
  wine64)
    bash "$here/../../scripts/wine-session.sh" sh "$suite" "$exe" >"$output.part" 2>&1
    ;;
  wine32)
    bash "$here/../../scripts/wine32.sh" shell "$folder" "$suite" /work/bin/lystrel_system_checks.exe \
      >"$output.part" 2>&1
    ;;
  *)
    echo "usage: run_system_checks.sh wine64|wine32 <folder> <output file>" >&2
    exit 2
    ;;
esac
status=$?
if [ "$status" -eq 77 ] && grep -q '^SKIP: ' "$output.part"; then
  skip "$(sed -n 's/^SKIP: //p' "$output.part" | head -n 1)"
fi
mv "$output.part" "$output"
cat "$output"
grep -q '^SUITE [0-9]* passed, [0-9]* failed' "$output" || {
  echo "error: the suite did not run to its totals line" >&2
  exit 1
}
