#!/usr/bin/env bash
# The plain suite of `make check`: every CTest case of the native build (the
# Windows builds' cases among them), then a summary a person can read: how
# many passed, failed and were skipped, and each skipped case with the reason
# it gave (cases with the same reason on one line).
#
#   check-suite.sh BUILD [ctest arguments...]
set -uo pipefail
build="$1"
shift
jobs="$(nproc 2>/dev/null || echo 2)"
output="$build/Testing/check-suite.txt"
mkdir -p "$build/Testing"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") | tee "$output" || status=$?

log="$build/Testing/Temporary/LastTest.log"
total="$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$output" | tail -n 1)"
failed="$(sed -n 's/.*, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$output" | tail -n 1)"
mapfile -t skipped < <(sed -n 's/^\s*[0-9]* - \(.*\) (Skipped)$/\1/p' "$output")
# The reason of a skipped case: the line after GoogleTest's "Skipped", or
# what a script printed after "SKIP: ".
reason_of() {
  awk -v name="$1" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { inside = (substr($0, index($0, "Test: ") + 6) == name); next }
    !inside { next }
    after { print; exit }
    /: Skipped$/ { after = 1; next }
    /^SKIP: / { sub(/^SKIP: /, ""); print; exit }' "$log" | cut -c1-160
}
echo
echo "== Summary: $((${total:-0} - ${failed:-0} - ${#skipped[@]})) passed, ${failed:-?} failed," \
  "${#skipped[@]} skipped (of ${total:-?} cases)"
if [ "${#skipped[@]}" -gt 0 ]; then
  echo "== Skipped, with the reason each gave:"
  for name in "${skipped[@]}"; do
    printf '%s\t%s\n' "$(reason_of "$name")" "$name"
  done | sort | awk -F '\t' '
    $1 != last { if (NR > 1) print "  " names ": " last; names = $2; last = $1; next }
    { names = names ", " $2 }
    END { if (NR > 0) print "  " names ": " last }'
fi
exit "$status"
