#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, when missing.
#
#   install-deps.sh build   only what building the native tool needs
#   install-deps.sh         everything the tests need too
set -euo pipefail

packages=(cmake make g++)
if [ "${1:-all}" != build ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang valgrind
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine wine64 libcap2-bin procps
    build-essential debhelper dpkg-dev lintian git zip unzip
    debootstrap util-linux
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
  echo "Installing: ${missing[*]}"
  if [ "$updated" = no ]; then
    $sudo apt-get update -qq
    updated=yes
  fi
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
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
