# Sourced by scripts/wine32-root.sh and scripts/wine.sh: where the root
# of the 32-bit Wine and QEMU live, whether this kernel runs i386 programs,
# and the private namespace in which the root's programs run.

root="${LYSTREL_WINE32_ROOT:-/var/cache/lystrel/i386-root}"
qemu="$(dirname "$root")/qemu/qemu-i386"

# Builds and runs a three-instruction i386 program that exits with 0. Some
# kernels have 32-bit code switched off (exec gives "Exec format error").
kernel_runs_i386() {
  local dir status=1
  dir="$(mktemp -d)" || return 1
  printf '.globl _start\n_start:\n mov $1, %%eax\n xor %%ebx, %%ebx\n int $0x80\n' >"$dir/probe.s"
  if as --32 "$dir/probe.s" -o "$dir/probe.o" 2>/dev/null &&
      ld -m elf_i386 "$dir/probe.o" -o "$dir/probe" 2>/dev/null; then
    "$dir/probe" 2>/dev/null && status=0
  fi
  rm -rf "$dir"
  return "$status"
}

# in_root_namespace ROOT FOLDER COMMAND [ARGS...]
# Runs the host command COMMAND in new user, mount and pid namespaces, as their
# pid 1. Host uids and gids 0-65535 are themselves there (so that dpkg can give
# files their owners); the new pid namespace's /proc is mounted in ROOT;
# FOLDER, when not empty, is bound at its own path inside ROOT; and on a kernel
# that runs no i386 program, qemu-i386 is registered for i386 ELF programs in
# the namespace's own binfmt_misc (fix-binary: the interpreter is opened at
# registration). With root_namespace_network=private, the namespace also has
# a network of its own, with only its loopback interface, up. Nothing of this
# is seen outside, and all of it ends with COMMAND: the kernel ends every
# process of a pid namespace with its pid 1.
in_root_namespace() {
  local root_dir="$1" folder="$2" emulator="" sync pid status=0 network=()
  shift 2
  [ "${root_namespace_network:-host}" = private ] && network=(--net)
  kernel_runs_i386 || emulator="$qemu"
  if [ -n "$emulator" ] && [ ! -x "$emulator" ]; then
    echo "error: this kernel runs no i386 program and $emulator is missing (make wine32-root)" >&2
    return 1
  fi
  sync="$(mktemp -d)" && mkfifo "$sync/mapped" || return 1
  # The child waits on the FIFO until its user namespace has its id maps.
  # shellcheck disable=SC2016
  unshare --user --mount --pid "${network[@]}" --fork /bin/bash -c '
    read -r _ <"$1" || exit 1
    root_dir="$2" folder="$3" emulator="$4" binfmt="$5" network="$6"
    shift 6
    if [ -n "$network" ]; then
      ip link set lo up || exit 1
    fi
    mount -t proc proc "$root_dir/proc" || exit 1
    if [ -n "$folder" ]; then
      mkdir -p "$root_dir$folder" && mount --bind "$folder" "$root_dir$folder" || exit 1
    fi
    if [ -n "$emulator" ]; then
      mkdir -p "$binfmt" && mount -t binfmt_misc binfmt_misc "$binfmt" || exit 1
      printf "%s" ":lystrel-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$emulator:F" \
        >"$binfmt/register" || exit 1
    fi
    exec "$@"' sh "$sync/mapped" "$root_dir" "$folder" "$emulator" "$sync/binfmt" "${network[*]}" "$@" &
  pid=$!
  # Opening the FIFO waits for the child, which exists only once unshare has
  # made the namespaces.
  if exec 8>"$sync/mapped"; then
    if echo "0 0 65536" >"/proc/$pid/uid_map" && echo "0 0 65536" >"/proc/$pid/gid_map"; then
      echo go >&8
    fi
    exec 8>&-
  fi
  wait "$pid" || status=$?
  rm -rf "$sync"
  return "$status"
}
