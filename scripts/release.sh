#!/usr/bin/env bash
# Builds the release artefacts of the commit checked out (HEAD) into dist/:
#
#   lystrel-VERSION-windows-x86.zip   the stripped 32-bit exe, README.txt and
#                                     LICENSE.txt (CR LF line ends)
#   lystrel_VERSION_ARCH.deb          the Debian package (debian/, debhelper)
#   SHA256SUMS                        the sums of both
#
#   scripts/release.sh          all three
#   scripts/release.sh deb      the .deb alone
#
# The sources are a `git archive` of HEAD unpacked into a temporary folder, so
# uncommitted changes are not part of a release, nothing is written next to
# the clone (dpkg-buildpackage writes into the parent of the source tree) and
# no build folder of the working tree is touched. Every date in the artefacts
# comes from the commit (SOURCE_DATE_EPOCH): two runs of the same commit, in
# other folders and at other times, give byte-identical files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
what=${1:-all}
case "$what" in all | deb) ;; *) echo "usage: $0 [deb]" >&2; exit 2 ;; esac

git rev-parse --verify -q HEAD >/dev/null || { echo "error: $root is not a git clone with a commit" >&2; exit 1; }
version=$(sed -n 's/^project(lystrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "error: no version in CMakeLists.txt" >&2; exit 1; }
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
# Nothing of the caller's locale, time zone or umask may reach the artefacts.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 2 ] || jobs=2

work=$(mktemp -d "${TMPDIR:-/tmp}/lystrel-release.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
log=$work/build.log

# Runs a step with its output in the log; on failure prints the log and stops.
step() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "error: $name failed" >&2
    exit 1
  fi
}

src=$work/lystrel-$version
mkdir -p "$src"
git archive --format=tar "$commit" | tar -x -C "$src"
echo "== release of $commit (commit time $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

artefacts=()
mkdir -p dist

if [ "$what" = all ]; then
  command -v i686-w64-mingw32-g++ >/dev/null ||
    { echo "error: i686-w64-mingw32-g++ not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
  # The folder names of the build must not reach the exe.
  step "lystrel.exe (i686)" cmake -S "$src" -B "$work/win32" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=. -ffile-prefix-map=$work=." -DBUILD_TESTING=OFF
  step "lystrel.exe (i686) build" cmake --build "$work/win32" -j "$jobs" --target lystrel

  # The binutils linker and strip write SOURCE_DATE_EPOCH as the PE timestamp.
  name=lystrel-$version-windows-x86
  stage=$work/zip/$name
  mkdir -p "$stage"
  i686-w64-mingw32-strip -o "$stage/lystrel.exe" "$work/win32/lystrel.exe"
  sed 's/$/\r/' "$src/packaging/windows-readme.txt" >"$stage/README.txt"
  sed 's/$/\r/' "$src/LICENSE" >"$stage/LICENSE.txt"
  chmod 0755 "$stage/lystrel.exe"
  chmod 0644 "$stage/README.txt" "$stage/LICENSE.txt"
  touch -h -d "@$SOURCE_DATE_EPOCH" "$stage" "$stage"/*
  # -X: no extra fields (owner ids, extra time stamps); -D: no folder entries;
  # the entries in a fixed order.
  rm -f "dist/$name.zip"
  (cd "$work/zip" && zip -q -X -D "$work/$name.zip" "$name/LICENSE.txt" "$name/README.txt" "$name/lystrel.exe")
  cp "$work/$name.zip" "dist/$name.zip"
  artefacts+=("$name.zip")
fi

# dpkg-buildpackage keeps SOURCE_DATE_EPOCH when it is set, and writes the
# package into the parent of the source tree: the temporary folder.
step "lystrel_$version .deb" bash -c "cd '$src' && dpkg-buildpackage -b -us -uc"
deb=$(cd "$work" && ls lystrel_*.deb)
cp "$work/$deb" "dist/$deb"
artefacts+=("$deb")

if [ "$what" = all ]; then
  (cd dist && sha256sum "${artefacts[@]}" >SHA256SUMS)
  artefacts+=(SHA256SUMS)
fi
for file in "${artefacts[@]}"; do
  echo "dist/$file  $(stat -c %s "dist/$file") bytes"
done
