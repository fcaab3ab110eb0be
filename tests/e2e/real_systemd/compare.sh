#!/bin/sh
# Runs as root inside the booted container: the report as root, as root
# without a system bus (a mount namespace of its own hides the bus socket, so
# root asks systemd's private socket) and as user 1000, then systemd's own
# answer for every process: "ANSWER PID ID
# DESCRIPTION" from GetUnitByPID and the unit's Id and Description.
set -u
printf 'REPORT root\n'
/usr/local/bin/lystrel; printf 'STATUS %s\n' "$?"
printf 'REPORT private\n'
unshare --mount /bin/sh -c 'mount -t tmpfs none /run/dbus && exec /usr/local/bin/lystrel'; printf 'STATUS %s\n' "$?"
printf 'REPORT user\n'
setpriv --reuid=1000 --regid=1000 --init-groups /usr/local/bin/lystrel; printf 'STATUS %s\n' "$?"
printf 'ANSWERS\n'
property() { busctl get-property org.freedesktop.systemd1 "$1" org.freedesktop.systemd1.Unit "$2" | sed 's/^s "//; s/"$//'; }
for entry in /proc/[0-9]*; do
  pid=${entry#/proc/}
  path=$(busctl call org.freedesktop.systemd1 /org/freedesktop/systemd1 org.freedesktop.systemd1.Manager \
    GetUnitByPID u "$pid" 2>/dev/null | sed 's/^o "//; s/"$//') || continue
  [ -n "$path" ] || continue
  printf 'ANSWER %s\t%s\t%s\n' "$pid" "$(property "$path" Id)" "$(property "$path" Description)"
done
# The units that never finish starting, reloading or stopping would hold the
# container's shutdown: their processes go now that systemd has answered.
systemctl kill --signal=SIGKILL rs-notready.service rs-reloading.service rs-stopping.service 2>/dev/null || true
