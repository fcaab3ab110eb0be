#!/usr/bin/env bash
# The plain suite of `make check`: every CTest case of the native build (the
# Windows builds' cases among them), then a summary a person can read
# (scripts/suite-summary.py, from ctest's JUnit file): how many passed, failed
# and were skipped, each skipped case with the reason it gave. A label whose
# every case skipped fails the suite.
#
# With a test preset of CMakePresets.json, the preset's filter and
# environment apply (the sanitizer suite's), and its tree is BUILD.
#
#   check-suite.sh BUILD [ctest arguments...]
#   check-suite.sh BUILD --preset NAME [ctest arguments...]
set -uo pipefail
build="$(cd "$1" && pwd)"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
jobs="$(nproc 2>/dev/null || echo 2)"
mkdir -p "$build/Testing"
junit="$build/Testing/check-suite.xml"
tests="$build/Testing/check-suite-tests.json"
rm -f "$junit"
status=0
where=(--test-dir "$build")
if [ "${1:-}" = --preset ]; then
  # A preset names its own tree; ctest reads presets from the source folder.
  where=(--preset "$2")
  shift 2
  cd "$source_dir"
fi
ctest "${where[@]}" --output-on-failure --no-tests=error -j "$jobs" --output-junit "$junit" "$@" || status=$?
ctest "${where[@]}" --show-only=json-v1 "$@" >"$tests" || status=1
if [ -f "$junit" ]; then
  # ctest's own status stands; the summary's failure (a label all skipped)
  # is added to a run that ctest thought fine.
  python3 "$here/suite-summary.py" "$junit" "$tests" || { [ "$status" -ne 0 ] || status=1; }
else
  echo "error: ctest wrote no results to $junit" >&2
  status=1
fi
exit "$status"
