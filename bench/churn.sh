#!/usr/bin/env bash
# Keeps thousands of loopback sockets opening and closing until it is ended:
# rounds of the load generator, each PROCESSES processes holding SOCKETS TCP
# listeners and SOCKETS UDP sockets for one second, then closing them. The
# load under which the test suite must stay green.
#
#   churn.sh LOAD_GENERATOR [PROCESSES [SOCKETS]]
set -u
load="$1" processes="${2:-40}" sockets="${3:-50}"
child=""
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 0' TERM INT
while :; do
  "$load" "$processes" "$sockets" 1 >/dev/null </dev/null &
  child=$!
  wait "$child"
done
