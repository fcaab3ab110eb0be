#!/usr/bin/env bash
# Times the owner mapping alone and the whole run, by each path, against the
# kernel's socket tables alone (`ss -ltun`) and with their owners
# (`ss -ltunp`). Run as root: the whole run as root takes the owner
# iterator; the walk's whole run is timed as user 65534 with the README's
# two capabilities on a copy of the binary, which is what such a user runs.
# For each configuration it starts the load generator, times each command
# with hyperfine (whole processes, output discarded) and prints one Markdown
# table of medians.
#
#   bash bench/owners.sh                 10k sockets over 200 processes, 100k over 400
#   bash bench/owners.sh 50:20           PROCESSES:SOCKETS pairs of your own
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
command -v hyperfine >/dev/null || {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq hyperfine >/dev/null
}
make -s native >/dev/null

build=$(pwd)/build
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
chmod 755 "$copies"
cp "$build/lystrel" "$build/bench/lystrel_owner_map" "$build/bench/lystrel_plain_walk" "$copies/"
chmod 755 "$copies"/*
setcap cap_sys_ptrace,cap_dac_read_search+p "$copies/lystrel"
setcap cap_sys_ptrace,cap_dac_read_search+p "$copies/lystrel_owner_map"
# The plain walk raises nothing itself: its copy has them effective.
setcap cap_sys_ptrace,cap_dac_read_search+ep "$copies/lystrel_plain_walk"
user="setpriv --reuid=65534 --regid=65534 --clear-groups"

# The median wall time of a command in milliseconds.
median() {
  local json
  json=$(mktemp)
  hyperfine -N --warmup 2 --runs "${RUNS:-15}" --export-json "$json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1e3))' "$json"
  rm -f "$json"
}

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(200:25 400:125)
printf '| sockets | descriptors | what | median ms |\n|---:|---:|---|---:|\n'
for config in "${configs[@]}"; do
  processes=${config%%:*}
  sockets=${config##*:}
  coproc LOAD { "$build/bench/lystrel_load" "$processes" "$sockets" 600; }
  loadpid=$LOAD_PID
  read -r ready <&"${LOAD[0]}" || true
  [ "${ready:-}" = ready ] || { echo "load generator failed for $config" >&2; exit 1; }
  total=$((processes * sockets * 2))
  descriptors=$("$build/bench/lystrel_plain_walk" -c)
  # Each mapping prints the same list: check that before timing them.
  "$build/bench/lystrel_plain_walk" >"$copies/plain.txt"
  "$build/bench/lystrel_owner_map" walk >"$copies/walk.txt"
  "$build/bench/lystrel_owner_map" iterator >"$copies/iterator.txt" || echo "the owner iterator does not load here" >&2
  for list in walk iterator; do
    cmp -s "$copies/plain.txt" "$copies/$list.txt" || echo "note: the $list list differs from the plain walk's (sockets that came or went between the runs?)" >&2
  done
  while IFS='|' read -r label command; do
    printf '| %d | %d | %s | %s |\n' "$total" "$descriptors" "$label" "$(median "$command")"
  done <<EOT
owner mapping, plain C walk (root)|$build/bench/lystrel_plain_walk
owner mapping, our walk (root)|$build/bench/lystrel_owner_map walk
owner mapping, owner iterator (root)|$build/bench/lystrel_owner_map iterator
owner mapping, plain C walk (user with capabilities)|$user $copies/lystrel_plain_walk
owner mapping, our walk (user with capabilities)|$user $copies/lystrel_owner_map walk
whole run, root (owner iterator)|$build/lystrel
whole run, user with capabilities (walk)|$user $copies/lystrel
ss -ltun|ss -ltun
ss -ltunp|ss -ltunp
EOT
  eval "exec ${LOAD[1]}>&-"
  wait "$loadpid" 2>/dev/null || true
done
