#!/usr/bin/env bash
# Makes the Debian root that the real-systemd tests boot with systemd-nspawn
# (systemd as PID 1, its system bus, a user with a user manager), or finds it
# complete. The tests boot it over a volatile overlay, so the root itself
# never changes after this script.
#
#   systemd-root.sh            make the root
#   systemd-root.sh --check    exit 0 when it is complete; else say why, exit 77
#
# The root lives outside the clone: LYSTREL_SYSTEMD_ROOT, by default
# /var/cache/lystrel/systemd-root. When this machine cannot have it (not
# root, no debootstrap, the mirror unreachable), it says why and exits with 77.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=progress.sh
. "$here/progress.sh"

root="${LYSTREL_SYSTEMD_ROOT:-/var/cache/lystrel/systemd-root}"
skip() { echo "SKIP: $*"; exit 77; }
say() { echo "== systemd root: $*"; }

# systemd 252 of Debian 12, whatever the host runs, with its bus, PAM's
# session module for the user manager, and socat for the listeners.
release=bookworm
packages=systemd,dbus,libpam-systemd,socat,libsystemd0
# The mark names what the root was made with: a root made with another list
# is made again.
mark="$release $packages"

root_complete() {
  [ "$(cat "$root/.lystrel-root-complete" 2>/dev/null)" = "$mark" ] && [ -x "$root/lib/systemd/systemd" ] &&
    [ -x "$root/usr/bin/busctl" ] && [ -x "$root/usr/bin/socat" ]
}

if [ "${1:-}" = --check ]; then
  root_complete && exit 0
  skip "the systemd root $root is not set up (make systemd-root makes it)"
fi

[ "$(id -u)" -eq 0 ] || skip "the systemd root needs root rights (debootstrap, chroot)"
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

# A root without the completion mark is half made or made otherwise: start it again.
if [ -e "$root" ]; then
  say "removing the half-made root $root"
  rm -rf --one-file-system "$root" || skip "cannot remove $root"
fi
say "debootstrap $release (minbase, $packages) from $mirror into $root; log $log"
if ! run_with_progress "$log" debootstrap --variant=minbase --include="$packages" \
    "$release" "$root" "$mirror"; then
  tail -n 5 "$log"
  skip "debootstrap of the systemd root failed (log: $log)"
fi
# An ordinary user (uid 1000) whose user manager the tests start, root
# without a password so that the console needs none, and a machine id of
# its own that each boot keeps.
if ! chroot "$root" /usr/sbin/useradd --uid 1000 --create-home --shell /bin/sh lystrel >>"$log" 2>&1; then
  skip "cannot add the user to the systemd root (log: $log)"
fi
chroot "$root" /usr/bin/passwd -d root >>"$log" 2>&1
chroot "$root" /usr/bin/systemd-machine-id-setup >>"$log" 2>&1
echo lystrel-systemd >"$root/etc/hostname"
echo "$mark" >"$root/.lystrel-root-complete"
root_complete || skip "the systemd root is incomplete after its set-up (log: $log)"
say "ready"
