#!/usr/bin/env bash
# The sanitizer pass of `make check`: the native tool and its tests built
# once more, in build-asan/, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and their suite run; then a bounded run of every
# fuzz target (scripts/fuzz.sh smoke). `make check` runs the plain suite, in
# build/, after it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=progress.sh
. scripts/progress.sh
build=build-asan
log="$(mktemp "${TMPDIR:-/tmp}/lystrel-asan-build-XXXXXX.log")"
echo "== the sanitizer build in $build (log: $log)"
# The tree is the sanitizer preset of CMakePresets.json.
if ! run_with_progress "$log" bash scripts/configure.sh sanitizer ||
   ! run_with_progress "$log" cmake --build --preset sanitizer; then
  tail -n 40 "$log" >&2
  echo "error: the sanitizer build failed (log: $log)" >&2
  exit 1
fi
rm -f "$log"
# The sanitizer test preset leaves to the plain suite the Windows tests (PE
# inspection and runs under Wine), whose executables are not built with the
# sanitizers; the valgrind run, which cannot host a sanitized program; the
# comparisons with Wine, which one run per check is enough of; and the
# real-systemd cases, whose container holds no sanitizer runtime. It also
# sets the sanitizers' options.
echo "== the sanitizer suite in $build"
bash scripts/check-suite.sh "$build" --preset sanitizer
echo "== fuzz smoke in build-fuzz"
bash scripts/fuzz.sh smoke
