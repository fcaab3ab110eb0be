#!/usr/bin/env bash
# Makes the Debian root that holds the 32-bit Wine (wine, wine32:i386), or
# finds it complete. The host's 64-bit Wine cannot switch to 32-bit code on
# our kernels, and installing wine32:i386 beside it would change the host's
# Wine for every program, so the 32-bit Wine lives in a root of its own.
#
# The root is an amd64 one with i386 as a foreign architecture: debootstrap
# and every maintainer script run as the host's own amd64 programs, so making
# it costs the same whether or not the kernel runs i386 programs; only the
# 32-bit Wine itself (its loader and the libraries it maps) is i386, and runs
# under QEMU where the kernel cannot run it.
#
#   wine32-root.sh            make the root (and fetch QEMU when needed)
#   wine32-root.sh --check    exit 0 when it is complete; else say why, exit 77
#
# The root lives outside the clone (it is large): LYSTREL_WINE32_ROOT, by
# default /var/cache/lystrel/i386-root. On a kernel that runs no i386 program
# the root's programs run under QEMU's user-mode emulation, registered only in
# the binfmt_misc of a private namespace (scripts/wine.sh); its static
# qemu-i386 comes from Debian 13's qemu-user package (QEMU 10: bookworm's
# QEMU 7.2 is about a hundred times slower), kept beside the root.
#
# When this machine cannot have the root (not root, no debootstrap, the
# mirror unreachable), it says why and exits with 77.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine-namespace.sh
. "$here/wine-namespace.sh"
# shellcheck source=progress.sh
. "$here/progress.sh"

skip() { echo "SKIP: $*"; exit 77; }
say() { echo "== wine32 root: $*"; }

# What the completion mark says of a root of this layout.
release="$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"
[ -n "$release" ] && [ -e "/usr/share/debootstrap/scripts/$release" ] || release=stable
mark="amd64 with i386 wine32, $release"

root_complete() {
  [ "$(cat "$root/.lystrel-root-complete" 2>/dev/null)" = "$mark" ] && [ -x "$root/usr/bin/wine" ] &&
    [ -e "$root/usr/lib/wine/wine" ] &&
    { kernel_runs_i386 || [ -x "$qemu" ]; }
}

if [ "${1:-}" = --check ]; then
  root_complete && exit 0
  skip "the 32-bit Wine root $root is not set up (make wine32-root makes it)"
fi

[ "$(id -u)" -eq 0 ] || skip "the 32-bit Wine root needs root rights (namespaces, chroot, mounts)"
root_complete && { say "$root is complete"; exit 0; }
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps.sh installs it)"
mkdir -p "$(dirname "$root")" || skip "cannot create $(dirname "$root")"
log="$root.log"
: >"$log"
# The package source is the machine's own (its apt configuration): the one
# line format or the deb822 one.
mirror="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)"
[ -n "$mirror" ] || mirror="$(awk '$1 == "deb" { print ($2 ~ /^\[/ ? $3 : $2); exit }' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)"
[ -n "$mirror" ] || skip "this machine's apt configuration names no Debian package source"

# QEMU 10 from Debian 13, fetched with a private apt configuration so that the
# host's sources stay as they are; unpacked, never installed.
if ! kernel_runs_i386 && [ ! -x "$qemu" ]; then
  say "this kernel runs no i386 program: fetching qemu-i386 (Debian 13's qemu-user) into $(dirname "$qemu")"
  apt_dir="$(mktemp -d)"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc/preferences.d"
  echo "deb $mirror trixie main" >"$apt_dir/etc/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o "Dir::Etc::SourceParts=-"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences" -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Get::List-Cleanup=0")
  if ! apt-get "${apt_options[@]}" -qq update >>"$log" 2>&1 ||
      ! (cd "$apt_dir" && apt-get "${apt_options[@]}" -qq download qemu-user) >>"$log" 2>&1; then
    rm -rf "$apt_dir"
    skip "cannot download Debian 13's qemu-user (log: $log)"
  fi
  mkdir -p "$apt_dir/unpacked" && dpkg-deb -x "$apt_dir"/qemu-user_*.deb "$apt_dir/unpacked" &&
    mkdir -p "$(dirname "$qemu")" && cp "$apt_dir/unpacked/usr/bin/qemu-i386" "$qemu"
  status=$?
  rm -rf "$apt_dir"
  [ "$status" -eq 0 ] && [ -x "$qemu" ] || skip "qemu-user of Debian 13 holds no usable qemu-i386"
  "$qemu" --version | head -n 1
fi

# A root without the completion mark of this layout is half made, or of an
# older layout: start it again.
if [ -e "$root" ]; then
  say "removing $root, which is not a complete root of this layout"
  rm -rf --one-file-system "$root" || skip "cannot remove $root"
fi
say "debootstrap $release (amd64, minbase) from $mirror into $root; log $log"
if ! run_with_progress "$log" debootstrap --variant=minbase "$release" "$root" "$mirror"; then
  tail -n 5 "$log"
  skip "debootstrap of the root failed (log: $log)"
fi
cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/" 2>/dev/null &&
  rm -f "$root/etc/apt/sources.list"
say "Wine (wine, wine32:i386, tzdata) inside the root, installed by its amd64 programs"
# In the namespace, where an i386 program that a maintainer script might
# start runs too (under QEMU where the kernel runs none).
if ! run_with_progress "$log" in_root_namespace "$root" "" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 /bin/sh -c \
    'dpkg --add-architecture i386 && apt-get update -qq &&
     DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends install wine wine32:i386 tzdata'; then
  tail -n 5 "$log"
  skip "installing Wine in the root failed (log: $log)"
fi
echo "$mark" >"$root/.lystrel-root-complete"
root_complete || skip "the 32-bit Wine root is incomplete after its set-up (log: $log)"
say "ready"
