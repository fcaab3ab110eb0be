# Sourced by the scripts that run long quiet commands (package installs, the
# i386 root): run_with_progress LOG COMMAND... runs COMMAND with its output
# in LOG and prints, every 20 seconds while it runs, how long it has run and
# the last line of LOG, so that a person sees that it works and on what.
run_with_progress() {
  local log="$1" pid seconds=0 status=0
  shift
  "$@" >>"$log" 2>&1 </dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    seconds=$((seconds + 1))
    if [ $((seconds % 20)) -eq 0 ]; then
      echo "   ... ${seconds}s: $(grep -v '^\s*$' "$log" | tail -n 1 | cut -c1-120)"
    fi
  done
  wait "$pid" || status=$?
  return "$status"
}
