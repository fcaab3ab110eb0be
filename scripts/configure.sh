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
if [ -z "$folder" ]; then
  # The preset's own folder, as CMakePresets.json names it.
  folder="$(awk -v want="\"name\": \"$preset\"," 'index($0, want) { found = 1 }
    found && /"binaryDir"/ { sub(/.*"\$\{sourceDir\}\//, ""); sub(/".*/, ""); print; exit }' CMakePresets.json)"
  [ -n "$folder" ] || { echo "error: CMakePresets.json has no configure preset $preset" >&2; exit 1; }
fi
cache="$folder/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  rm -rf "$(dirname "$cache")/CMakeCache.txt" "$(dirname "$cache")/CMakeFiles"
fi
exec cmake --preset "$preset" -B "$folder"
