#!/bin/sh
# Runs the Windows test program of the system queries under one Wine: once for
# the image path, privilege, endpoint and service checks, once for the fatal
# paths of lystrel.exe, then once per time zone for the local time checks
# (Wine takes a process's zone and its DLL overrides from the Unix environment
# it starts in). Prints every result line and, last, the totals of all runs.
#
#   system_checks_suite.sh <lystrel_system_checks.exe>
#
# WINE names the command that runs a Windows exe (default: wine). Plain sh,
# so that it also runs inside the i386 root of scripts/wine32.sh.
exe="$1"
wine="${WINE:-wine}"
output="${TMPDIR:-/tmp}/lystrel-system-checks.$$"
: >"$output"

run() {
  "$@" >>"$output" 2>/dev/null
  echo "EXIT $* -> $?" >>"$output"
}

run $wine "$exe"
# The fatal paths: the copy of lystrel.exe in fault/ takes the stand-in
# iphlpapi.dll beside it; the checks themselves find none beside them and take
# Wine's own.
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}iphlpapi=n,b" run $wine "$exe" --fatal-paths
for zone in UTC Asia/Kathmandu America/St_Johns Australia/Lord_Howe Pacific/Kiritimati Pacific/Pago_Pago; do
  prefix="local_time.$(echo "$zone" | tr / _)"
  offset="$(TZ="$zone" date +%z)"
  TZ="$zone" run $wine "$exe" --time-zone "$prefix" "$offset"
done

tr -d '\r' <"$output"
passed="$(tr -d '\r' <"$output" | grep -c '^PASS ')"
failed="$(tr -d '\r' <"$output" | grep -c '^FAIL ')"
skipped="$(tr -d '\r' <"$output" | grep -c '^SKIP ')"
rm -f "$output"
echo "SUITE $skipped skipped"
echo "SUITE $passed passed, $failed failed"
[ "$failed" -eq 0 ]
