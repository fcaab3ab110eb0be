#!/usr/bin/env bash
# Runs 32-bit Windows programs under Debian's 32-bit Wine, kept in an i386
# Debian root of its own so that the host's 64-bit Wine stays as it is (the
# host's wine64 cannot switch to 32-bit code on our kernels).
#
#   wine32.sh setup                  create the root, or reuse a complete one
#   wine32.sh run <exe> [args...]    run the exe (and the other .exe files of its
#                                    folder) in the root; stdin, stdout, stderr
#                                    and the exit status pass through
#   wine32.sh shell <folder> <script> [args...]
#                                    copy the folder (all of it) and the sh
#                                    script into /work/bin of the root and run
#                                    the script there, in /work/bin (wine is on
#                                    its PATH)
#   wine32.sh session <command> [args...]
#                                    run a host command (a test program) while
#                                    one Wine session of the root is up: every
#                                    `run` and `shell` it makes uses that
#                                    session instead of one of its own
#   wine32.sh check                  exit 0 when the root is complete, else 77
#
# The root lives outside the clone (it is large): LYSTREL_WINE32_ROOT, by
# default /var/cache/lystrel/i386-root. Every use holds an exclusive lock on
# "$root.lock", so two runs never mount or unmount /proc at the same time (a
# `run` or `shell` inside a `session` works under the session's lock). Wine
# runs in a session of scripts/wine-session.sh made inside the root
# (/work/lystrel-wine.*: the prefix and TMPDIR; the programs run from
# /work/bin); the session's server is ended, the session folder removed and
# /proc unmounted after every run or session, also when it fails or is
# interrupted.
#
# The root is of the host's Debian release (VERSION_CODENAME of
# /etc/os-release), so that it gets the same Wine as the host; a root of
# another release is made again.
#
# When this machine cannot do it (not root, no chroot, a kernel that does not
# run i386 programs, no debootstrap, the mirror unreachable), the script
# prints "SKIP: <reason>" and exits with 77.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine-session.sh
. "$here/wine-session.sh"

root="${LYSTREL_WINE32_ROOT:-/var/cache/lystrel/i386-root}"
lock="$root.lock"
marker="$root/.lystrel-root-complete"
skip_status=77
# The Debian release the root is made of.
release_fallback=stable

skip() {
  echo "SKIP: $*"
  exit "$skip_status"
}

fail() {
  echo "error: $*" >&2
  exit 1
}

# The machine's own limits, before anything is touched.
check_machine() {
  [ "$(id -u)" -eq 0 ] || skip "the 32-bit Wine root needs root rights (chroot, mount)"
  command -v chroot >/dev/null || skip "chroot is not installed"
  command -v flock >/dev/null || skip "flock is not installed"
  kernel_runs_i386 || skip "this kernel does not run 32-bit (i386) programs"
}

# Builds and runs a three-instruction i386 program that exits with 0. Some
# kernels are built or started without 32-bit support (exec gives "Exec format
# error"); an i386 root cannot work there. Without the binutils the probe is
# left to debootstrap.
kernel_runs_i386() {
  command -v as >/dev/null && command -v ld >/dev/null || return 0
  local dir status=0
  dir="$(mktemp -d)" || return 0
  printf '.globl _start\n_start:\n mov $1, %%eax\n xor %%ebx, %%ebx\n int $0x80\n' >"$dir/probe.s"
  if as --32 "$dir/probe.s" -o "$dir/probe.o" 2>/dev/null &&
      ld -m elf_i386 "$dir/probe.o" -o "$dir/probe" 2>/dev/null; then
    "$dir/probe" 2>/dev/null || status=1
  fi
  rm -rf "$dir"
  return "$status"
}

take_lock() {
  mkdir -p "$(dirname "$root")" || skip "cannot create $(dirname "$root")"
  exec 9>"$lock" || skip "cannot open the lock file $lock"
  flock 9 || fail "cannot lock $lock"
}

proc_mounted() {
  local target
  target="$(readlink -f "$root/proc" 2>/dev/null)" || return 1
  awk -v t="$target" '$2 == t { found = 1 } END { exit !found }' /proc/self/mounts
}

unmount_proc() {
  if proc_mounted; then
    umount "$root/proc" 2>/dev/null || umount -l "$root/proc"
  fi
}

mount_proc() {
  proc_mounted || mount -t proc proc "$root/proc"
}

# The clean environment every command in the root runs with.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@" 9>&-
}

# The host's Debian release when debootstrap knows it; otherwise the current
# stable release, with a message that says so.
root_release() {
  local codename=""
  codename="$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"
  if [ -n "$codename" ] && [ -e "/usr/share/debootstrap/scripts/$codename" ]; then
    echo "$codename"
    return
  fi
  echo "== the host's Debian release (${codename:-unknown}) is not one debootstrap knows;" \
    "the i386 root is made of the current stable release" >&2
  echo "$release_fallback"
}

root_complete() {
  [ -f "$marker" ] && [ "$(cat "$marker")" = "$(root_release 2>/dev/null)" ] &&
    [ -x "$root/usr/bin/wine" ] && [ -e "$root/usr/lib/wine/wine" ]
}

setup_locked() {
  if root_complete; then
    return 0
  fi
  command -v debootstrap >/dev/null ||
    skip "debootstrap is not installed (scripts/install-deps.sh installs it)"
  # A root without the completion mark of this release is half made or of
  # another release: start it again.
  if [ -e "$root" ]; then
    echo "== removing the i386 root $root (half made, or of another release)" >&2
    unmount_proc
    proc_mounted && fail "cannot unmount $root/proc"
    rm -rf --one-file-system "$root" || fail "cannot remove $root"
  fi
  local mirror
  mirror="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)"
  [ -n "$mirror" ] || mirror="http://deb.debian.org/debian"
  local release
  release="$(root_release)"
  echo "== creating the i386 Debian root $root ($release) from $mirror" >&2
  if ! debootstrap --arch=i386 --variant=minbase "$release" "$root" "$mirror" >"$root.log" 2>&1; then
    tail -n 5 "$root.log" >&2
    skip "debootstrap of the i386 root failed (log: $root.log)"
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
    rm -f "$root/etc/apt/sources.list"
  fi
  mount_proc || fail "cannot mount /proc in $root"
  echo "== installing wine and wine32 in the i386 root" >&2
  if ! in_root DEBIAN_FRONTEND=noninteractive sh -c \
      'apt-get update -qq && apt-get -y -qq --no-install-recommends install wine wine32' \
      >>"$root.log" 2>&1; then
    unmount_proc
    tail -n 5 "$root.log" >&2
    skip "installing wine32 in the i386 root failed (log: $root.log)"
  fi
  unmount_proc
  mkdir -p "$root/work" && echo "$release" >"$marker"
  root_complete || fail "the i386 root is incomplete after setup"
  echo "== i386 root ready" >&2
}

# Programs of the session run in the root.
wine_session_runner=(in_root)

# Ends the session begun here (its server and every Wine process in it),
# removes its folder and releases /proc.
cleanup_run() {
  wine_session_end
  unmount_proc
}

# Mounts /proc and begins a Wine session in the root; the lock is held.
# Sessions left by a killed run cannot be alive under the lock: the sweep of
# wine_session_begin removes them. So do the folders of the layout before
# sessions, a shared prefix in /work/wpfx.
begin_session_locked() {
  root_complete || skip "the i386 Wine root $root is not set up (run: scripts/wine32.sh setup)"
  trap cleanup_run EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mount_proc || fail "cannot mount /proc in $root"
  rm -rf --one-file-system "$root/work/wpfx"
  wine_session_begin "$root/work" /work || fail "cannot begin a Wine session in $root"
}

# In a `session`, the folder of the session it began, as the root sees it.
in_outer_session() {
  [ -n "${LYSTREL_WINE32_SESSION:-}" ]
}

# Takes up the session of the enclosing `session` command, which holds the
# lock and will end it.
adopt_outer_session() {
  local inner="$LYSTREL_WINE32_SESSION"
  [ -d "$root$inner/prefix" ] || fail "the Wine session $inner of the enclosing session is gone"
  wine_session_adopt "$root$inner" "$inner"
}

# Copies the exes of a folder (for a script: the whole folder and the script)
# into the root's /work/bin and runs the command (a path inside the root
# first) in the session, with the session's environment and TZ.
run_in_session() {
  local folder="$1"
  shift
  [ -d "$folder" ] || fail "$folder does not exist"
  local work="$root/work"
  rm -rf "$work/bin" && mkdir -p "$work/bin" || fail "cannot empty $work/bin"
  if [ -n "${session_script:-}" ]; then
    cp -r "$folder"/. "$work/bin/" || fail "cannot copy $folder"
    cp "$session_script" "$work/bin/" || fail "cannot copy $session_script"
  else
    cp "$folder"/*.exe "$work/bin/" || fail "cannot copy the exes of $folder"
  fi
  local environment=("${wine_session_environment[@]}")
  [ -n "${TZ:-}" ] && environment+=("TZ=$TZ")
  local status=0
  in_root "${environment[@]}" "$@" || status=$?
  return "$status"
}

# Runs one command in the root: in the enclosing session, or in a session of
# its own that ends with it.
run_command() {
  if in_outer_session; then
    adopt_outer_session
  else
    check_machine
    take_lock
    begin_session_locked
  fi
  run_in_session "$@"
}

run_exe() {
  local exe="$1"
  shift
  [ -f "$exe" ] || fail "$exe does not exist"
  run_command "$(cd "$(dirname "$exe")" && pwd)" wine "/work/bin/$(basename "$exe")" "$@"
}

run_shell() {
  local folder="$1" script="$2"
  shift 2
  [ -f "$script" ] || fail "$script does not exist"
  [ -d "$folder" ] || fail "$folder does not exist"
  folder="$(cd "$folder" && pwd)"
  local name
  name="$(basename "$script")"
  session_script="$script" run_command "$folder" /bin/sh "/work/bin/$name" "$@"
}

# Runs a host command while one session of the root is up.
run_session() {
  in_outer_session && fail "a session is already up ($LYSTREL_WINE32_SESSION)"
  check_machine
  take_lock
  begin_session_locked
  local status=0
  LYSTREL_WINE32_SESSION="$wine_session_inner" "$@" || status=$?
  return "$status"
}

command="${1:-}"
case "$command" in
  setup)
    # Inside a session the root is complete and its lock is held.
    if in_outer_session; then
      root_complete || fail "the i386 root $root is incomplete inside a session"
      exit 0
    fi
    check_machine
    take_lock
    setup_locked
    ;;
  check)
    root_complete || skip "the i386 Wine root $root is not set up"
    ;;
  shell)
    shift
    [ $# -ge 2 ] || fail "usage: wine32.sh shell <folder> <script> [args...]"
    run_shell "$@"
    exit $?
    ;;
  run)
    shift
    [ $# -ge 1 ] || fail "usage: wine32.sh run <exe> [args...]"
    run_exe "$@"
    exit $?
    ;;
  session)
    shift
    [ $# -ge 1 ] || fail "usage: wine32.sh session <command> [args...]"
    run_session "$@"
    exit $?
    ;;
  *)
    echo "usage: wine32.sh setup | check | run <exe> [args...] | shell <folder> <script> [args...] | session <command> [args...]" >&2
    exit 2
    ;;
esac
