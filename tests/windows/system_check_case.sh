#!/bin/sh
# One check of the Windows test program, from the output that
# run_system_checks.sh stored: passes on "PASS <name>", fails on
# "FAIL <name>: ..." or when the line is missing, and exits with 77 (skipped)
# on "SKIP <name>: ..." or when the whole run was skipped.
#
#   system_check_case.sh <output file> <name>
#   system_check_case.sh <output file> --only <name>...   no other checks ran
output="$1"
shift
[ -f "$output" ] || { echo "no output $output: the suite's run failed (see its fixture case)"; exit 1; }
if grep -q '^SUITE SKIP: ' "$output"; then
  sed -n 's/^SUITE SKIP: /SKIP: /p' "$output"
  exit 77
fi
if [ "$1" = --only ]; then
  shift
  unknown="$(sed -n 's/^\(PASS\|FAIL\|SKIP\) \([^:]*\).*/\2/p' "$output" | while read -r name; do
    listed=no
    for known in "$@"; do [ "$known" = "$name" ] && listed=yes; done
    [ "$listed" = yes ] || echo "$name"
  done)"
  [ -z "$unknown" ] || { echo "checks that no CTest case names:"; echo "$unknown"; exit 1; }
  echo "every check has its CTest case"
  exit 0
fi
name="$1"
line="$(grep -F -x -e "PASS $name" "$output"; grep -F -e "FAIL $name: " -e "SKIP $name: " "$output")"
case "$line" in
  "PASS $name") echo "$line"; exit 0 ;;
  "SKIP $name: "*) echo "$line"; exit 77 ;;
  "FAIL $name: "*) echo "$line"; exit 1 ;;
  *) echo "no result line for $name (the program ended early?)"; exit 1 ;;
esac
