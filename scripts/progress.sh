# Sourced by the scripts that run long quiet commands (package installs, the
# 32-bit Wine root, builds, releases): run_with_progress LOG COMMAND... runs COMMAND
# with its output in LOG and prints, every 20 seconds while it runs, how long
# it has run and the last line of LOG, so that a person sees that it works
# and on what.
run_with_progress() {
  local log="$1"
  shift
  "$@" >>"$log" 2>&1 </dev/null &
  wait_with_progress "$!" "$log"
}

# wait_with_progress PID LOG: waits for the child PID of this shell, saying
# every 20 seconds how long it has run and the last line of LOG; returns its
# exit status.
wait_with_progress() {
  local pid="$1" log="$2" seconds=0 status=0
  while kill -0 "$pid" 2>/dev/null; do
    # In the background, so that a signal's trap runs at once.
    sleep 1 &
    wait $! 2>/dev/null || true
    seconds=$((seconds + 1))
    if [ $((seconds % 20)) -eq 0 ] && kill -0 "$pid" 2>/dev/null; then
      echo "   ... ${seconds}s: $(grep -v '^\s*$' "$log" 2>/dev/null | tail -n 1 | cut -c1-120)"
    fi
  done
  wait "$pid" || status=$?
  return "$status"
}

# run_with_heartbeat COMMAND...: runs COMMAND with its output shown as it
# comes, and says "still running" whenever it has printed nothing for 25
# seconds (a long test, a long compile); returns its exit status.
run_with_heartbeat() {
  local log pid tailpid size=0 now quiet=0 status=0
  log="$(mktemp "${TMPDIR:-/tmp}/lystrel-output-XXXXXX")"
  "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  tail -n +1 -f --pid="$pid" "$log" &
  tailpid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1 &
    wait $! 2>/dev/null || true
    now="$(stat -c %s "$log" 2>/dev/null || echo 0)"
    if [ "$now" = "$size" ]; then quiet=$((quiet + 1)); else quiet=0 size="$now"; fi
    if [ "$quiet" -ge 25 ] && kill -0 "$pid" 2>/dev/null; then
      echo "   ... still running at $(date '+%H:%M:%S')"
      quiet=0
    fi
  done
  wait "$pid" || status=$?
  wait "$tailpid" 2>/dev/null
  rm -f "$log"
  return "$status"
}
