#!/usr/bin/env bash
# The sanitizer pass of `make check`: the native tool and its tests built
# once more, in build-asan/, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and their suite run; then a bounded run of every
# fuzz target (scripts/fuzz.sh smoke). `make check` runs the plain suite, in
# build/, after it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# Left to the plain suite: the Windows tests (PE inspection and runs under
# Wine), whose executables are not built with the sanitizers; the valgrind
# run, which cannot host a sanitized program; and the comparisons with Wine,
# which one run per check is enough of; and the real-systemd cases, whose
# container holds no sanitizer runtime.
(cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error -j "$(nproc)" -LE 'windows|valgrind|wine|systemd')
bash scripts/fuzz.sh smoke
