#!/usr/bin/env bash
# `make report`: builds the tool alone and prints this machine's report. Standard
# output carries the report and nothing else. A build that takes long says on
# standard error, every 20 seconds, how long it has run; one that fails
# gives its whole log there.
#
#   scripts/report.sh [BUILD_DIR]   default: build
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# shellcheck source=progress.sh
. scripts/progress.sh

# Package installation, when anything is missing, talks on standard error.
bash scripts/install-deps.sh build >&2 || {
  echo "error: could not install the packages the build needs (cmake, ninja, g++)" >&2
  exit 1
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Configure once; afterwards the build re-runs CMake itself when a CMake file
# changes, so a second report costs only the up-to-date check.
if ! grep -qsx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
  if ! run_with_progress "$log" bash scripts/configure.sh native "$build" >&2; then
    echo "error: configuring the build in $build/ failed:" >&2
    cat "$log" >&2
    exit 1
  fi
fi
if ! run_with_progress "$log" cmake --build "$build" --target lystrel >&2; then
  echo "error: building lystrel in $build/ failed:" >&2
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
case "$build" in /*) tool=$build/lystrel ;; *) tool=./$build/lystrel ;; esac
exec "$tool"
