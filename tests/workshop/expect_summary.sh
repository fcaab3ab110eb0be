#!/bin/sh
# Runs the suite summary over a JUnit file and a test list, and checks its
# exit status and what it says.
#   expect_summary.sh SUMMARY JUNIT TESTS STATUS SAID [NOT_SAID]
summary="$1" junit="$2" tests="$3" expected="$4" said="$5" not_said="${6:-}"
out="$(python3 "$summary" "$junit" "$tests")"
status=$?
printf '%s\n' "$out"
[ "$status" -eq "$expected" ] || { echo "exit status $status, expected $expected"; exit 1; }
printf '%s\n' "$out" | grep -qF -- "$said" || { echo "missing: $said"; exit 1; }
if [ -n "$not_said" ] && printf '%s\n' "$out" | grep -qF -- "$not_said"; then
  echo "unexpected: $not_said"
  exit 1
fi
