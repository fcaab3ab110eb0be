#!/usr/bin/env bash
# The release check of `make check`: builds the release of the commit checked
# out (HEAD) twice, from two clones in different folders, one after the other
# and with another time zone and umask, and requires byte-identical dist/
# files. It then checks the Windows zip (entries, CR LF text, stripped exe,
# dates from the commit), runs lintian on the Debian package (errors and
# warnings fail) and runs the packaged binary from an unpacked copy (dpkg -x)
# while a load generator holds loopback sockets that the report must list.
#
#   scripts/check-package.sh [LOAD_GENERATOR]   default: build/bench/lystrel_load
#
# Nothing outside a temporary folder is written; it is removed at the end, on
# failure and on interruption. The last line says PASSED or FAILED.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=progress.sh
. "$root/scripts/progress.sh"
cd "$root"
load=${1:-build/bench/lystrel_load}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lystrel-check-package.XXXXXX")
loadpid=""
releasepid=""
verdict="FAILED"
finish() {
  local status=$?
  if [ -n "$releasepid" ]; then
    # The release runs in a process group of its own: end all of it.
    kill -TERM -- "-$releasepid" 2>/dev/null || true
    wait "$releasepid" 2>/dev/null || true
  fi
  if [ -n "$loadpid" ]; then
    # The load generator ends its children when its standard input closes.
    [ -z "${LOAD[1]:-}" ] || eval "exec ${LOAD[1]}>&-"
    wait "$loadpid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
  [ "$status" -eq 0 ] || verdict="FAILED"
  echo "package and release check: $verdict"
  exit "$status"
}
trap finish EXIT
trap 'echo "interrupted" >&2; exit 130' INT
trap 'echo "terminated" >&2; exit 143' TERM

fail() {
  echo "error: $*" >&2
  exit 1
}

[ -x "$load" ] || fail "$load not found: build the native tool first (make native)"
for tool in git dpkg-buildpackage lintian zip unzip i686-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps.sh installs it)"
done

commit=$(git rev-parse HEAD)
epoch=$(git log -1 --format=%ct "$commit")
echo "== release check of $commit"

# One release from a fresh clone of the commit in FOLDER; the log is kept in
# the temporary folder and printed when the build fails.
release() {
  local folder=$1 zone=$2 mask=$3
  mkdir -p "$folder"
  git clone -q --no-checkout "$root" "$folder/lystrel"
  git -C "$folder/lystrel" checkout -q --detach "$commit"
  echo "== make release in $folder/lystrel at $(date -u '+%H:%M:%S') (TZ=$zone, umask $mask)"
  # In the background and in a session of its own, so that an interruption
  # is handled at once and ends the whole build.
  (cd "$folder/lystrel" && umask "$mask" && TZ=$zone exec setsid make -s release) >"$folder/release.log" 2>&1 &
  releasepid=$!
  if ! wait_with_progress "$releasepid" "$folder/release.log"; then
    releasepid=""
    cat "$folder/release.log" >&2
    fail "make release failed in $folder/lystrel"
  fi
  releasepid=""
  [ -d "$folder/lystrel/dist" ] || fail "make release wrote no dist/ in $folder/lystrel"
}

first_start=$(date +%s)
release "$tmp/first" UTC 022
second_start=$(date +%s)
release "$tmp/second/other/path" Pacific/Auckland 002
[ "$second_start" -gt "$first_start" ] || fail "the two releases did not start at different times"

first=$tmp/first/lystrel/dist
second=$tmp/second/other/path/lystrel/dist
deb=lystrel_$(dpkg-parsechangelog -l debian/changelog -S Version)_$(dpkg --print-architecture).deb
zip=lystrel-$(sed -n 's/^project(lystrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows-x86.zip
expected=$(printf '%s\n' "$deb" "$zip" SHA256SUMS | sort)
for dist in "$first" "$second"; do
  [ "$(ls "$dist" | sort)" = "$expected" ] ||
    fail "$dist holds $(ls "$dist" | tr '\n' ' '), not $(echo $expected)"
done

echo "== byte-identical artefacts"
for file in "$zip" "$deb" SHA256SUMS; do
  cmp "$first/$file" "$second/$file" || fail "$file differs between the two releases"
  echo "$file  $(stat -c %s "$first/$file") bytes  $(sha256sum <"$first/$file" | cut -d' ' -f1)"
done
(cd "$first" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artefacts"

echo "== $zip"
unpacked=$tmp/zip
mkdir -p "$unpacked"
unzip -q "$first/$zip" -d "$unpacked"
folder=$unpacked/${zip%.zip}
entries=$(unzip -Z1 "$first/$zip" | tr '\n' ' ')
[ "$entries" = "${zip%.zip}/LICENSE.txt ${zip%.zip}/README.txt ${zip%.zip}/lystrel.exe " ] ||
  fail "the zip holds: $entries"
for text in README.txt LICENSE.txt; do
  lines=$(wc -l <"$folder/$text")
  crlf=$(grep -c $'\r$' "$folder/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
  cmp <(tr -d '\r' <"$folder/$text") <(cat "$([ "$text" = LICENSE.txt ] && echo LICENSE || echo packaging/windows-readme.txt)") >/dev/null ||
    fail "$text is not the committed text"
done
headers=$(TZ=UTC i686-w64-mingw32-objdump -h -p "$folder/lystrel.exe")
grep -q 'file format pei-i386' <<<"$headers" || fail "lystrel.exe is not a PE32 i386 image"
! grep -q '\.debug_' <<<"$headers" || fail "lystrel.exe still carries debug sections"
pe_time=$(date -u -d "$(sed -n 's/^Time\/Date[[:space:]]*//p' <<<"$headers") UTC" +%s)
[ "$pe_time" = "$epoch" ] || fail "PE timestamp $pe_time is not the commit time $epoch"
# Zip entries keep DOS times, in two-second steps: the commit time rounded
# either way, read back in UTC, for every entry.
early=$(date -u -d "@$((epoch - epoch % 2))" +%Y%m%d.%H%M%S)
late=$(date -u -d "@$((epoch + epoch % 2))" +%Y%m%d.%H%M%S)
while read -r zip_time; do
  [ "$zip_time" = "$early" ] || [ "$zip_time" = "$late" ] ||
    fail "a zip entry's time $zip_time is not the commit time $early"
done < <(TZ=UTC unzip -Z -T "$first/$zip" | awk '/^-/ {print $(NF-1)}')
echo "stripped PE32 exe, timestamp and entry dates from the commit, CR LF text files"

echo "== lintian $deb"
set +e
# Its scratch files (mldbm-elf-*) go to the temporary folder, as all else.
mkdir -p "$tmp/lintian"
lintian_output=$(TMPDIR="$tmp/lintian" lintian --fail-on error,warning "$first/$deb" 2>&1)
lintian_status=$?
set -e
# lintian's note on running as root is no finding.
lintian_output=$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_output" || true)
[ -z "$lintian_output" ] || echo "$lintian_output"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $lintian_status)"
echo "lintian: no errors, no warnings"

echo "== $deb contents"
# The listing is read whole first: a reader that stops early (grep -q) would
# end dpkg-deb with a broken pipe.
listing=$(dpkg-deb -c "$first/$deb")
for path in ./usr/bin/lystrel ./usr/share/man/man1/lystrel.1.gz ./usr/share/doc/lystrel/copyright; do
  awk -v path="$path" '$NF == path { found = 1 } END { exit !found }' <<<"$listing" ||
    fail "$deb lacks $path"
done
grep -q -- '^-rwxr-xr-x root/root .* \./usr/bin/lystrel$' <<<"$listing" ||
  fail "/usr/bin/lystrel is not an executable owned by root"
echo "$(wc -l <<<"$listing") entries, /usr/bin/lystrel, its manual page and the copyright file"
maintainer_scripts=$(dpkg-deb --ctrl-tarfile "$first/$deb" | tar -t | grep -E 'inst$|rm$' || true)
[ -z "$maintainer_scripts" ] || fail "the package has maintainer scripts ($maintainer_scripts); it must grant nothing"

echo "== the packaged lystrel from dpkg -x, with loopback sockets held"
dpkg -x "$first/$deb" "$tmp/root"
coproc LOAD { exec "$load" 1 1 120; }
loadpid=$LOAD_PID
read -r ready <&"${LOAD[0]}" || true
[ "${ready:-}" = ready ] || fail "the load generator did not start"
set +e
"$tmp/root/usr/bin/lystrel" >"$tmp/report.txt" 2>"$tmp/report.err"
status=$?
set -e
eval "exec ${LOAD[1]}>&-"
wait "$loadpid" 2>/dev/null || true
loadpid=""
[ "$status" -eq 0 ] || fail "the packaged lystrel exited with $status"
[ ! -s "$tmp/report.err" ] || fail "the packaged lystrel wrote to standard error: $(cat "$tmp/report.err")"
[[ "$(head -n 1 "$tmp/report.txt")" == "Lystrel 2.0 - "* ]] || fail "the report does not start with the banner"
[ "$(grep -E '^- IPv[46] (TCP|UDP) ports -$' "$tmp/report.txt" | tr '\n' '|')" = \
  "- IPv4 TCP ports -|- IPv4 UDP ports -|- IPv6 TCP ports -|- IPv6 UDP ports -|" ] ||
  fail "the report's four section headers are missing or out of order"
image=$(readlink -f "$load")
for section in 'IPv4 TCP' 'IPv4 UDP'; do
  awk -v section="- $section ports -" -v image="  - Process image pathname      : $image" '
    /^- IPv/ { inside = ($0 == section) }
    inside && $0 == image { found = 1 }
    END { exit !found }' "$tmp/report.txt" ||
    fail "the report lists no $section endpoint held by $image"
done
echo "the report lists the load generator's IPv4 TCP and UDP sockets ($(wc -l <"$tmp/report.txt") lines)"
verdict="PASSED"
