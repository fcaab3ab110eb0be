#!/bin/sh
# Runs as root inside the booted container: makes and starts the listening
# units the real-systemd tests compare, then waits until the kernel lists
# every port. $1 is "top-level" when a top-level service.d drop-in should
# give every service its description.
set -eu
listen() { echo "/usr/bin/socat -u TCP-LISTEN:$1,bind=127.0.0.1,reuseaddr,fork OPEN:/dev/null"; }
unit() {  # unit FILE DESCRIPTION-LINE EXEC [TYPE]
  mkdir -p "$(dirname "$1")"
  printf '[Unit]\n%s\n[Service]\nType=%s\nExecStart=%s\n' "$2" "${4:-simple}" "$3" >"$1"
}
etc=/etc/systemd/system
unit $etc/rs-plain.service "Description=Plain listener" "$(listen 7001)"
unit $etc/rs-tmpl@.service "Description=Template instance %i" "$(listen %i)"
unit $etc/rs-etcdrop.service "Description=Unit file text" "$(listen 7003)"
mkdir -p $etc/rs-etcdrop.service.d /run/systemd/system/rs-rundrop.service.d $etc/rs-prefix-.service.d
printf '[Unit]\nDescription=Drop-in in /etc\n' >$etc/rs-etcdrop.service.d/desc.conf
unit $etc/rs-rundrop.service "Description=Unit file text" "$(listen 7004)"
printf '[Unit]\nDescription=Drop-in in /run\n' >/run/systemd/system/rs-rundrop.service.d/desc.conf
unit $etc/rs-prefix-a.service "Description=Unit file text" "$(listen 7005)"
printf '[Unit]\nDescription=Prefix drop-in\n' >$etc/rs-prefix-.service.d/desc.conf
unit $etc/rs-spec-b@.service "Description=%H %m %j %J %u" "$(listen %i)"
unit $etc/rs-nodesc.service "Documentation=man:socat(1)" "$(listen 7007)"
unit $etc/rs-emptydesc.service "Description=" "$(listen 7008)"
unit $etc/rs-resetdesc.service "Description=Reset below" "$(listen 7009)"
mkdir -p $etc/rs-resetdesc.service.d
printf '[Unit]\nDescription=\n' >$etc/rs-resetdesc.service.d/reset.conf
unit $etc/rs-edited.service "Description=Before the edit" "$(listen 7010)"
unit $etc/rs-fork.service "Description=Forking listener" "/bin/sh -c '$(listen 7013) &'" forking
unit $etc/rs-two.service "Description=Two listeners" "/bin/sh -c '$(listen 7014) & $(listen 7015) & wait'"
printf '[Socket]\nListenStream=127.0.0.1:7012\n' >$etc/rs-sock.socket
unit $etc/rs-sock.service "Description=Socket-activated sleeper" "/bin/sleep infinity"
mkdir -p /etc/systemd/user/default.target.wants
unit /etc/systemd/user/rs-user.service "Description=A user's listener" "$(listen 7016)"
ln -sf ../rs-user.service /etc/systemd/user/default.target.wants/rs-user.service
# Three listeners in the states, other than active, in which a service's
# processes hold their sockets: one of Type=notify that never says it is
# ready (activating), one whose reload never ends (reloading) and one whose
# stop never ends while its listener still runs (deactivating).
printf '[Unit]\nDescription=Not ready yet\n[Service]\nType=notify\nTimeoutStartSec=infinity\nExecStart=%s\n' \
  "$(listen 7018)" >$etc/rs-notready.service
printf '[Unit]\nDescription=Reloading listener\n[Service]\nTimeoutStartSec=infinity\nExecStart=%s\nExecReload=/bin/sleep infinity\n' \
  "$(listen 7019)" >$etc/rs-reloading.service
printf '[Unit]\nDescription=Stopping listener\n[Service]\nTimeoutStopSec=infinity\nExecStart=%s\nExecStop=/bin/sleep infinity\n' \
  "$(listen 7020)" >$etc/rs-stopping.service
if [ "${1:-}" = top-level ]; then
  mkdir -p $etc/service.d
  printf '[Unit]\nDescription=Top-level drop-in\n' >$etc/service.d/00-top.conf
fi
systemctl daemon-reload
systemctl start rs-plain.service rs-tmpl@7002.service rs-etcdrop.service rs-rundrop.service rs-prefix-a.service \
  rs-spec-b@7006.service rs-nodesc.service rs-emptydesc.service rs-resetdesc.service rs-edited.service \
  rs-fork.service rs-two.service rs-sock.socket rs-sock.service user@1000.service rs-reloading.service \
  rs-stopping.service
systemctl start --no-block rs-notready.service
# Edited after it was loaded, and never reloaded: systemd keeps the old text.
sed -i 's/^Description=Before the edit$/Description=After the edit/' $etc/rs-edited.service
systemd-run --quiet --unit=rs-transient --description="Transient listener" $(listen 7011)
systemd-run --quiet --scope --unit=rs-scope $(listen 7017) </dev/null >/dev/null 2>&1 &
# Until the kernel lists every port as listening (a bounded wait on the
# condition itself: socat says nothing when it listens).
listening() {
  for try in $(seq 400); do
    missing=0
    for port in $(seq 7001 7020); do
      grep -q "0100007F:$(printf %04X "$port") 00000000:0000 0A" /proc/net/tcp || missing=$port
    done
    [ "$missing" = 0 ] && return 0
    sleep 0.05
  done
  echo "port $missing does not listen" >&2
  systemctl --no-pager status 'rs-*' user@1000.service >&2 || true
  return 1
}
# Until the unit is in the state (a bounded wait on the state itself).
in_state() {
  for try in $(seq 400); do
    [ "$(systemctl show -P ActiveState "$1")" = "$2" ] && return 0
    sleep 0.05
  done
  echo "$1 is $(systemctl show -P ActiveState "$1"), not $2" >&2
  return 1
}
listening
systemctl reload --no-block rs-reloading.service
systemctl stop --no-block rs-stopping.service
in_state rs-notready.service activating
in_state rs-reloading.service reloading
in_state rs-stopping.service deactivating
listening
