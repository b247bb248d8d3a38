#!/usr/bin/env bash
# Runs a command next to a private rsyslogd that listens on /dev/log.
#
# The daemon lives in a private mount and network namespace with its own tmpfs on /dev, so
# nothing outside this process tree ever sees its socket.  Facility local3 is written through
# a template that shows facility, severity, tag and text, into a file and into a named pipe:
#   TMS_SYSLOG_DIR/local3.log    every local3 record, one per line
#   TMS_SYSLOG_DIR/local3.pipe   the same records, for a reader of the named pipe
# TMS_RSYSLOG_EXTRA_CONF may name a file of further rules to append to the daemon's config.
# The command also gets TMS_RSYSLOG_CONF and TMS_RSYSLOG_PIDFILE, so that it can stop and
# restart the daemon.  Only the daemon started here is stopped, by its PID.
#
# Usage: scripts/withPrivateSyslog.sh COMMAND [ARG...]
set -euo pipefail

if [ -z "${TMS_IN_PRIVATE_NS:-}" ]; then
  exec env TMS_IN_PRIVATE_NS=1 unshare --mount --net --propagation private -- bash "$0" "$@"
fi

dir=$(mktemp -d /tmp/tms-syslog.XXXXXX)
# A second daemon (for relaying tests) may be started with a config of its own in the same dir.
export TMS_SYSLOG_DIR=$dir
export TMS_RSYSLOG_CONF=$dir/rsyslog.conf
export TMS_RSYSLOG_PIDFILE=$dir/rsyslogd.pid

# A private /dev that holds only what programs need, plus /dev/shm for a faked clock.
mkdir "$dir/host-dev"
mount --bind /dev "$dir/host-dev"
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero random urandom full tty; do
  touch /dev/$node
  mount --bind "$dir/host-dev/$node" /dev/$node
done
umount -l "$dir/host-dev"
mkdir -p /dev/shm && mount -t tmpfs -o mode=1777 tmpfs /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
ip link set lo up 2>/dev/null || true
# Systemd hosts queue at most 512 datagrams on /dev/log; this network namespace does the same.
sysctl -q -w net.unix.max_dgram_qlen=512 2>/dev/null || true

mkfifo "$dir/local3.pipe"
mkdir -p "$dir/work"
cat > "$TMS_RSYSLOG_CONF" <<CONF
global(workDirectory="$dir/work")
module(load="imuxsock" SysSock.Use="on" SysSock.Name="/dev/log"
       SysSock.RateLimit.Interval="0" SysSock.RateLimit.Burst="0")
template(name="tmsRecord" type="string"
         string="%syslogfacility-text%.%syslogseverity-text% %syslogseverity% %syslogtag%%msg%\n")
local3.* action(type="omfile" file="$dir/local3.log" template="tmsRecord")
local3.* action(type="ompipe" pipe="$dir/local3.pipe" template="tmsRecord")
CONF
# A test may add rules of its own (a relay, say); the text is appended as it stands.
if [ -n "${TMS_RSYSLOG_EXTRA_CONF:-}" ]; then
  cat "$TMS_RSYSLOG_EXTRA_CONF" >> "$TMS_RSYSLOG_CONF"
fi

start_daemon() {
  rsyslogd -n -f "$TMS_RSYSLOG_CONF" -i "$TMS_RSYSLOG_PIDFILE" &
  for _ in $(seq 1 100); do
    [ -S /dev/log ] && return 0
    sleep 0.05
  done
  echo "private rsyslogd did not open /dev/log" >&2
  return 1
}

stop_daemon() {
  local pid
  pid=$(cat "$TMS_RSYSLOG_PIDFILE" 2>/dev/null || true)
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$dir"
}
trap stop_daemon EXIT

start_daemon
rc=0
"$@" || rc=$?
exit $rc
