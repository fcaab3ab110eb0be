#!/usr/bin/env bash
# The plain suite of `make check`: every CTest case of the native build (the
# Windows builds' cases among them), then a summary a person can read
# (scripts/suite-summary.py, from ctest's JUnit file): how many passed, failed
# and were skipped, each skipped case with the reason it gave. A label whose
# every case skipped fails the suite.
#
#   check-suite.sh BUILD [ctest arguments...]
set -uo pipefail
build="$(cd "$1" && pwd)"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
mkdir -p "$build/Testing"
junit="$build/Testing/check-suite.xml"
tests="$build/Testing/check-suite-tests.json"
rm -f "$junit"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" --output-junit "$junit" "$@") || status=$?
(cd "$build" && ctest --show-only=json-v1 "$@") >"$tests" || status=1
if [ -f "$junit" ]; then
  # ctest's own status stands; the summary's failure (a label all skipped)
  # is added to a run that ctest thought fine.
  python3 "$here/suite-summary.py" "$junit" "$tests" || { [ "$status" -ne 0 ] || status=1; }
else
  echo "error: ctest wrote no results to $junit" >&2
  status=1
fi
exit "$status"
