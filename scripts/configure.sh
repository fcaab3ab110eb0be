#!/usr/bin/env bash
# Configures a tree from its preset of CMakePresets.json (which alone says
# its build type, flags and generator), in the preset's own folder or in the
# one given. A tree that an older checkout configured with another generator
# is configured afresh: CMake refuses to change the generator of a tree.
#
#   configure.sh PRESET [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="$1"
folder="${2:-}"
cache="${folder:-build-$preset}/CMakeCache.txt"
[ "$preset" = native ] && [ -z "$folder" ] && cache=build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  rm -rf "$(dirname "$cache")/CMakeCache.txt" "$(dirname "$cache")/CMakeFiles"
fi
if [ -n "$folder" ]; then
  exec cmake --preset "$preset" -B "$folder"
fi
exec cmake --preset "$preset"
