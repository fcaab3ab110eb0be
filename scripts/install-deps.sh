#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, when missing.
#
#   install-deps.sh build   only what building the native tool needs
#   install-deps.sh         everything the tests need too
set -euo pipefail
# shellcheck source=progress.sh
. "$(dirname "${BASH_SOURCE[0]}")/progress.sh"

# clang, bpftool and libbpf-dev build the owner iterator's BPF program and
# its light skeleton (bpf/); nothing of them is needed at run time.
# libsystemd-dev (found through pkgconf) is the client of systemd's bus.
packages=(cmake ninja-build make g++ clang bpftool libbpf-dev pkgconf libsystemd-dev)
if [ "${1:-all}" != build ]; then
  packages+=(
    libgtest-dev libbenchmark-dev googletest
    valgrind
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine wine64 libcap2-bin procps
    build-essential debhelper dpkg-dev lintian git zip unzip
    debootstrap util-linux iproute2 python3 systemd-container
  )
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=no

# Installs the packages of the list that are missing.
install() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local log
  log="$(mktemp "${TMPDIR:-/tmp}/lystrel-apt-XXXXXX.log")"
  echo "== installing ${#missing[@]} Debian packages and what they need: ${missing[*]}"
  if [ "$updated" = no ]; then
    echo "   apt-get update"
    run_with_progress "$log" $sudo apt-get update -q || { cat "$log" >&2; return 1; }
    updated=yes
  fi
  if ! run_with_progress "$log" $sudo apt-get install -y -q "${missing[@]}"; then
    tail -n 20 "$log" >&2
    echo "error: apt-get install failed (log: $log)" >&2
    return 1
  fi
  echo "   done: $(grep -c '^Setting up ' "$log") packages set up"
  rm -f "$log"
}

install "${packages[@]}"

# The sanitizer and fuzzer runtime of the clang that is installed, whatever
# its version: libclang-rt-N-dev for clang N.
if [ "${1:-all}" != build ]; then
  major="$(clang -dumpversion 2>/dev/null | cut -d. -f1)"
  if [ -z "$major" ]; then
    echo "error: clang is installed but does not say its version" >&2
    exit 1
  fi
  install "libclang-rt-$major-dev"
fi
