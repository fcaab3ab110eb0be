#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each from its
# committed corpus.
#
#   scripts/fuzz.sh smoke [TARGET...]   a bounded run of each target (part of make check)
#   scripts/fuzz.sh long [TARGET...]    five minutes a target (make fuzz), with its
#                                       progress every 15 seconds
#
# TARGET is a target's name, such as fuzz_proc_net; without one every target
# runs. LYSTREL_FUZZ_SECONDS overrides the time a target runs.
#
# The committed corpus (tests/fuzz/corpus/NAME) is only read. The inputs that a
# long run finds go to a scratch corpus, build-fuzz/corpus/NAME, which the next
# long run starts from too; a smoke run's go to a temporary folder. Leaks are
# reported as failures; a failing input is kept in build-fuzz/crashes/, named
# for its target (NAME-crash-..., NAME-leak-..., NAME-timeout-...).
# Logs live in a temporary folder that is removed at the end and on
# interruption, when the running fuzzer is ended too.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
shift || true
case "$mode" in
  smoke) seconds=${LYSTREL_FUZZ_SECONDS:-25} ;;
  long) seconds=${LYSTREL_FUZZ_SECONDS:-300} ;;
  *) echo "usage: $0 smoke|long [TARGET...]" >&2; exit 2 ;;
esac
build=build-fuzz
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lystrel-fuzz.XXXXXX")
fuzzpid=""
# Ends the running fuzzer (it runs in the background, where an interrupt from
# the terminal does not reach it) and removes the logs and temporary corpora.
cleanup() {
  if [ -n "$fuzzpid" ]; then
    kill "$fuzzpid" 2>/dev/null || true
    wait "$fuzzpid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; echo "fuzz: interrupted; logs and temporary corpora removed" >&2; exit 130' INT
trap 'echo "fuzz: terminated" >&2; exit 143' TERM

total=$((${#targets[@]} * seconds))
if [ "$mode" = long ]; then
  echo "fuzz: ${#targets[@]} targets, $seconds s each: about $(((total + 59) / 60)) minutes after the build"
  echo "fuzz: new inputs go to $build/corpus/NAME; the committed corpus is only read"
else
  echo "fuzz smoke: ${#targets[@]} targets, at most $seconds s each"
fi

echo "fuzz: building the targets in $build"
# shellcheck source=progress.sh
. scripts/progress.sh
if ! { run_with_progress "$tmp/build.log" cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
         -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" -DLYSTREL_FUZZ=ON -DBUILD_TESTING=ON &&
       run_with_progress "$tmp/build.log" cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; }; then
  cat "$tmp/build.log" >&2
  echo "fuzz: the build of the fuzz targets failed" >&2
  exit 1
fi

# The latest statistics line of a libFuzzer log: "#RUNS ... cov: N ft: N corp: N/SIZE ...".
stats() { grep -E '^#[0-9]+' "$1" | tail -n 1 | sed -E 's/ +/ /g' || true; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
index=0
for target in "${targets[@]}"; do
  index=$((index + 1))
  name=${target#fuzz_}
  corpus=tests/fuzz/corpus/$name
  if [ "$mode" = long ]; then
    scratch=$build/corpus/$name
  else
    scratch=$tmp/corpus/$name
  fi
  mkdir -p "$corpus" "$scratch" "$build/crashes"
  log=$tmp/$target.log
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=4096)
  [ "$mode" = smoke ] && options+=(-runs=500000)
  # New inputs go to the first folder named: the scratch corpus.
  "$build/tests/fuzz/$target" -artifact_prefix="$build/crashes/$name-" \
    "${options[@]}" "$scratch" "$corpus" >"$log" 2>&1 &
  fuzzpid=$!
  started=$SECONDS
  next=15
  while kill -0 "$fuzzpid" 2>/dev/null; do
    # A short sleep in the background: the traps run as soon as a signal comes.
    sleep 1 &
    wait $! || true
    elapsed=$((SECONDS - started))
    if [ "$mode" = long ] && [ "$elapsed" -ge "$next" ] && kill -0 "$fuzzpid" 2>/dev/null; then
      echo "fuzz [$index/${#targets[@]}] $target: $elapsed/$seconds s: $(stats "$log")"
      next=$((next + 15))
    fi
  done
  if wait "$fuzzpid"; then
    fuzzpid=""
    echo "fuzz [$index/${#targets[@]}] $target: done in $((SECONDS - started)) s: $(stats "$log")"
    [ "$mode" = smoke ] ||
      echo "fuzz [$index/${#targets[@]}] $target: scratch corpus $scratch holds $(find "$scratch" -type f | wc -l) inputs"
  else
    fuzzpid=""
    echo "fuzz [$index/${#targets[@]}] $target: FAILED"
    tail -n 40 "$log"
    failed=1
  fi
done
exit $failed
