#!/usr/bin/env bash
# The whole run for each kind of user against the kernel's socket tables
# alone (`ss -ltun`) and with their owners (`ss -ltunp`, as root), in one
# paired run (bench/paired.py), under the load generator's sockets:
#   - root (the owner iterator where the kernel loads it);
#   - user 65534 with the minimal set, cap_sys_ptrace,cap_dac_read_search
#     (the /proc walk, over the machine's cores);
#   - user 65534 with the fast set, which adds cap_bpf,cap_perfmon (the
#     owner iterator);
#   - user 65534 without capabilities (its own processes only).
# Before timing, it checks that root, both capable users, and each of them
# on one processor (taskset), print the same report byte for byte, and
# counts the descriptor links each kind of run reads against the
# descriptors the machine holds: one walk reads each once.
#
# Run as root. The capable copies live in a tmpfs of a private mount
# namespace that ends with the script, however it ends: no copy with
# capabilities is ever left where another user could run it.
#
#   bash bench/users.sh                 10k sockets over 200 processes, 100k over 400
#   bash bench/users.sh 50:20           PROCESSES:SOCKETS pairs of your own
#   ROUNDS=21 bash bench/users.sh       more rounds (default 15; 5 with `ss -ltunp`)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
if [ "${LYSTREL_BENCH_INSIDE:-}" != 1 ]; then
  for tool in strace setcap; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install strace libcap2-bin)" >&2; exit 1; }
  done
  make -s native >/dev/null
  export LYSTREL_BENCH_INSIDE=1
  exec unshare --mount --propagation private bash "$0" "$@"
fi

build=$(pwd)/build
copies=/run/lystrel-bench-copies
mkdir -p "$copies"
mount -t tmpfs -o mode=755,nodev tmpfs "$copies"
for set in min fast none; do
  cp "$build/lystrel" "$copies/$set"
  chmod 755 "$copies/$set"
done
setcap cap_sys_ptrace,cap_dac_read_search+p "$copies/min"
setcap cap_sys_ptrace,cap_dac_read_search,cap_bpf,cap_perfmon+p "$copies/fast"
# One string, split where it is used: paired.py takes each command as text.
user="setpriv --reuid=65534 --regid=65534 --clear-groups"
outputs=$(mktemp -d)
trap 'rm -rf "$outputs"' EXIT

# The descriptor links a command reads: readlinkat calls on a numbered entry.
links_read() {
  strace -f -qq -e trace=readlinkat -o "$outputs/trace" "$@" >/dev/null
  grep -c 'readlinkat([0-9]*, "[0-9]*"' "$outputs/trace" || true
}

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(200:25 400:125)
for config in "${configs[@]}"; do
  processes=${config%%:*}
  sockets=${config##*:}
  coproc LOAD { "$build/bench/lystrel_load" "$processes" "$sockets" 900; }
  loadpid=$LOAD_PID
  read -r ready <&"${LOAD[0]}" || true
  [ "${ready:-}" = ready ] || { echo "load generator failed for $config" >&2; exit 1; }
  total=$((processes * sockets * 2))
  descriptors=$("$build/bench/lystrel_plain_walk" -c)
  echo "## $total sockets over $processes processes ($descriptors descriptors), $(nproc) processors"
  echo
  "$build/lystrel" >"$outputs/root"
  taskset -c 0 "$build/lystrel" >"$outputs/root-1"
  for set in min fast; do
    # shellcheck disable=SC2086
    $user "$copies/$set" >"$outputs/$set"
    # shellcheck disable=SC2086
    taskset -c 0 $user "$copies/$set" >"$outputs/$set-1"
  done
  same=yes
  for run in root-1 min min-1 fast fast-1; do
    cmp -s "$outputs/root" "$outputs/$run" || { same=no; echo "differs from root's: $run" >&2; }
  done
  echo "Reports of root, the minimal set and the fast set, on all processors and on one, byte-identical: $same"
  echo
  echo "| run | descriptor links read | per descriptor |"
  echo "|---|---:|---:|"
  for run in "root|$build/lystrel" "minimal set|$user $copies/min" "minimal set, one processor|taskset -c 0 $user $copies/min" \
             "fast set|$user $copies/fast" "no capabilities|$user $copies/none"; do
    label=${run%%|*}
    # shellcheck disable=SC2086
    read=$(links_read ${run#*|})
    echo "| $label | $read | $(python3 -c "print('%.2f' % ($read / $descriptors))") |"
  done
  echo
  python3 bench/paired.py --rounds "${ROUNDS:-15}" --baseline 'ss -ltun' \
    --command "ss -ltun as user 65534 (the cost of setpriv)=$user ss -ltun" \
    --command "root=$build/lystrel" \
    --command "minimal set=$user $copies/min" \
    --command "fast set=$user $copies/fast" \
    --command "no capabilities=$user $copies/none" \
    --command "minimal set, one processor=taskset -c 0 $user $copies/min"
  echo
  python3 bench/paired.py --rounds "${ROUNDS_P:-5}" --warmup 1 --baseline 'ss -ltun' --baseline 'ss -ltunp' \
    --command "root=$build/lystrel" \
    --command "minimal set=$user $copies/min" \
    --command "fast set=$user $copies/fast" \
    --command "no capabilities=$user $copies/none"
  echo
  eval "exec ${LOAD[1]}>&-"
  wait "$loadpid" 2>/dev/null || true
done
