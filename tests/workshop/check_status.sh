#!/bin/bash
# The scripts that decide whether `make check` passes, given a failing, a
# skipped-whole and a not-run input: each must exit nonzero and say why, and
# the summary's counts must be ctest's. A failure never reads as success.
#   check_status.sh SCRIPTS FIXTURE WORK
scripts="$1" fixture="$2" work="$3"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect WHAT STATUS GIVEN OUTPUT SAID...: the exit status GIVEN must be
# STATUS, and OUTPUT must hold every SAID.
expect() {
  local what="$1" wanted="$2" status="$3" output="$4" said
  shift 4
  [ "$status" -eq "$wanted" ] || fail "$what: exit status $status, expected $wanted"
  for said in "$@"; do
    printf '%s\n' "$output" | grep -qF -- "$said" || fail "$what: does not say \"$said\""
  done
}

rm -rf "$work"
mkdir -p "$work"

# check-suite.sh (and suite-summary.py under it) over a real ctest run.
for scenario in passing failing skipped notrun; do
  cmake -S "$fixture" -B "$work/$scenario" -DSCENARIO="$scenario" >/dev/null || fail "cannot configure $scenario"
  output="$(bash "$scripts/check-suite.sh" "$work/$scenario" 2>&1)"
  status=$?
  case "$scenario" in
    passing) expect "the suite, all passing" 0 "$status" "$output" "1 passed, 0 failed, 0 skipped (of 1 cases)" ;;
    # 8: ctest's own status when a case failed or could not run.
    failing) expect "the suite, one failing" 8 "$status" "$output" "1 passed, 1 failed, 0 skipped (of 2 cases)" \
               "FAILED: 1 case(s): Fixture.Fails" ;;
    skipped) expect "the suite, a label all skipped" 1 "$status" "$output" "1 passed, 0 failed, 1 skipped (of 2 cases)" \
               "every case of the label alone skipped: nothing of this label can run here" ;;
    notrun) expect "the suite, a case that cannot run" 8 "$status" "$output" "1 passed, 1 failed, 0 skipped (of 2 cases)" \
              "Fixture.CannotRun" ;;
  esac
  # The summary on its own says no success where a case did not pass.
  testing="$work/$scenario/Testing"
  output="$(python3 "$scripts/suite-summary.py" "$testing/check-suite.xml" "$testing/check-suite-tests.json" 2>&1)"
  status=$?
  case "$scenario" in
    passing) expect "the summary, all passing" 0 "$status" "$output" "1 passed" ;;
    *) expect "the summary, $scenario" 1 "$status" "$output" "== FAILED: " ;;
  esac
done

# check.sh: a phase that fails ends the check with its status and says so,
# counting its phases.
cat >"$work/failing-phases" <<'PHASES'
phases=("the roots" true "the native build" "sh -c 'echo the build broke; exit 3'" "the last" true)
PHASES
output="$(bash "$scripts/check.sh" "$work/passing" "$work/failing-phases" 2>&1)"
status=$?
expect "check.sh, a failing phase" 3 "$status" "$output" "== phase 2/3: the native build" \
  "== phase the native build: FAILED (status 3)" "the build broke"

# check.sh interrupted in a phase: it says so, ends the phase, and leaves
# nothing of its temporary folder, where the phase made a file; it never
# says FAILED, and its status is that of the interruption.
cat >"$work/slow-phases" <<PHASES
phases=("the roots" true "the native build" "sh -c 'mktemp >$work/made; echo started >$work/started; sleep 60'")
PHASES
rm -f "$work/made" "$work/started"
set -m
bash "$scripts/check.sh" "$work/passing" "$work/slow-phases" >"$work/interrupted.out" 2>&1 &
check=$!
set +m
for _ in $(seq 1 200); do
  [ -e "$work/started" ] && break
  sleep 0.05
done
[ -e "$work/started" ] || fail "the slow phase never started"
kill -INT -- "-$check"
wait "$check"
status=$?
output="$(cat "$work/interrupted.out")"
expect "check.sh, interrupted" 130 "$status" "$output" "== make check interrupted during phase 2/2 (the native build)" \
  "nothing failed"
case "$output" in *FAILED*) fail "check.sh, interrupted: says FAILED" ;; esac
made="$(cat "$work/made" 2>/dev/null)"
case "$made" in /tmp/lystrel-check.*/*) ;; *) fail "the phase's temporary file $made is not in the check's own folder" ;; esac
[ ! -e "$made" ] && [ ! -e "$(dirname "$made")" ] || fail "check.sh, interrupted: left $(dirname "$made")"

# progress.sh: a quiet command's status comes through either runner.
# shellcheck source=/dev/null
. "$scripts/progress.sh"
run_with_heartbeat sh -c 'exit 5' >/dev/null
status=$?
[ "$status" -eq 5 ] || fail "run_with_heartbeat gave $status for a command that exited 5"
run_with_progress "$work/log" sh -c 'exit 6' >/dev/null
status=$?
[ "$status" -eq 6 ] || fail "run_with_progress gave $status for a command that exited 6"

rm -rf "$work"
[ "$failures" -eq 0 ] || exit 1
echo "every script failed where it must and said why"
