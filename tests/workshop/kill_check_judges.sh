#!/bin/bash
# kill-check judges only what its own runs made, and prints what it read from
# the system escaped. Its functions, sourced, are given a run: a process of
# the run (in its session), one that left the session but carries the run's
# mark, and another user's process named like the tool, with a control
# sequence and a line break in its command line, which is none of the run's.
# Every process here reads a pipe of this script's and ends when the script
# ends, however it ends.
#   kill_check_judges.sh SCRIPTS
scripts="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: reading other processes' environments needs root"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: setpriv is not installed"; exit 77; }

# shellcheck source=../../scripts/kill-check.sh
. "$scripts/kill-check.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
run_tmp="$work/run"
mkdir "$run_tmp"
mark="LYSTREL_KILL_CHECK_RUN=judges-$$"
crafted="$(printf 'lystrel\033[2J\nprocess 1 forged')"

# The processes read a FIFO that only this script holds open for writing.
mkfifo "$work/feed"
exec {feed}<>"$work/feed"
start() { "$@" <"$work/feed" >/dev/null 2>&1 {feed}>&- & }
# The run: a session of its own with a process in it; another process of the
# run's made a session of its own and carries the run's mark.
start setsid bash -c 'exec -a lystrel-run-member cat'
start env "$mark" setsid bash -c 'exec -a lystrel-marked cat'
start setpriv --reuid=65534 --regid=65534 --clear-groups setsid bash -c "exec -a \"$crafted\" cat"
for _ in $(seq 1 100); do
  pgrep -f lystrel-run-member >/dev/null && pgrep -f lystrel-marked >/dev/null && pgrep -u 65534 -f forged >/dev/null &&
    break
  sleep 0.05
done
member="$(pgrep -f -x lystrel-run-member | head -n 1)"
[ -n "$member" ] || fail "the run's process did not start"
run="$(awk '{print $6}' "/proc/$member/stat")"
build="$work"
nspawn_before=yes

listed="$(processes)"
printf '%s\n' "$listed" | grep -q 'lystrel-run-member' || fail "a process in the run's session is not listed"
printf '%s\n' "$listed" | grep -q 'lystrel-marked' || fail "a process with the run's mark is not listed"
printf '%s\n' "$listed" | grep -q 'forged' && fail "another user's process was taken for the run's"
printf '%s\n' "$listed" | grep -q '2J' && fail "another user's process was taken for the run's"

# Escaped: no control byte reaches the terminal, and a line break in a name
# cannot start a line of its own.
shown="$(printf 'process %s\n' "$crafted" | tr '\n' ' ' | escaped)"
case "$shown" in *$'\033'*) fail "an escape byte was printed raw" ;; esac
printf '%s' "$shown" | grep -qF '^[[2J' || fail "the escape sequence was not shown escaped: $shown"

# Nothing in the run's temporary folder: nothing left.
[ -z "$(leftovers | grep "^folder ")" ] || fail "an empty run folder reads as something left"
touch "$run_tmp/made-by-the-run"
left="$(leftovers)"
printf '%s\n' "$left" | grep -q "^folder $run_tmp/made-by-the-run" || fail "what the run left in its folder is not listed"

[ "$failures" -eq 0 ] || exit 1
echo "kill-check judged only the run's own processes and files, and printed them escaped"
