#!/usr/bin/env bash
# Cross-builds lystrel.exe and the Windows test programs (every target of the
# tree; CTest lists their GoogleTest cases under Wine when it runs them): PE32
# (i686) into build-win32 and PE32+ (x86_64) into build-win64, in the source
# tree or in the folder given as the only argument. Any failing step makes the
# script fail with a nonzero status and says which build failed.
#
#   build-windows.sh [folder]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
out="${1:-$root}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Configures and builds one exe. Every step is checked explicitly: `set -e`
# does not apply inside a function called from an `||` list.
build() {
  local arch="$1" dir="$2" preset="$3"
  echo "== lystrel.exe ($arch) in $dir"
  if ! command -v "$arch-w64-mingw32-g++" >/dev/null; then
    echo "error: $arch-w64-mingw32-g++ not found (scripts/install-deps.sh installs it)" >&2
    return 1
  fi
  if [ "$dir" = "$root/build-$preset" ]; then
    # The trees of the source folder are CMake's presets (CMakePresets.json).
    (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs") || return 1
  else
    cmake -S "$root" -B "$dir" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
    cmake --build "$dir" -j "$jobs" || return 1
  fi
  [ -f "$dir/lystrel.exe" ] || { echo "error: $dir/lystrel.exe was not produced" >&2; return 1; }
}

status=0
build i686 "$out/build-win32" win32 || { echo "error: the i686 Windows build failed" >&2; status=1; }
build x86_64 "$out/build-win64" win64 || { echo "error: the x86_64 Windows build failed" >&2; status=1; }
if [ "$status" -eq 0 ]; then
  echo "== Windows builds done: $out/build-win32/lystrel.exe, $out/build-win64/lystrel.exe"
fi
exit "$status"
