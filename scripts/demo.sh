#!/usr/bin/env bash
# Builds tmsTest and shows it at work.  Next to a private syslog daemon (in a private mount
# and network namespace: the machine's own logging is not touched), the program follows one
# module's daily log file, and the lines appended to that file arrive as syslog records on
# facility local3.  The showing takes about ten seconds.  Needs root for the namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "demo.sh needs root: the private syslog daemon runs in its own mount namespace" >&2
    exit 1
  fi
  . scripts/needPackages.sh
  need_packages "${build_packages[@]}" "${syslog_packages[@]}"
  echo "== building build/tmsTest"
  cmake -S . -B build >/dev/null
  cmake --build build --target tmsTest -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  exec scripts/withPrivateSyslog.sh "$0" --inside
fi

# From here on a private rsyslogd listens on /dev/log and files local3 in $TMS_SYSLOG_DIR.
work=$(mktemp -d /tmp/tms-demo.XXXXXX)
pid=""
tailer=""
# The stopped program's status (143 after SIGTERM) is the demo's doing, not a failure: it must
# not become the script's status under set -e.
cleanup() {
  if [ -n "$tailer" ]; then kill "$tailer" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

module=$work/logs/ccdcontrol
mkdir -p "$work/logs"
# The daily file: base path, a dot, and the night's date (the UTC date twelve hours ago).
file=$module.$(date -u -d '12 hours ago' +%F)
echo "08:00:00.000 [Info] written before tmsTest started" > "$file"

echo "== HOST=demo-host build/tmsTest $module"
HOST=demo-host build/tmsTest "$module" > "$work/tmsTest.out" 2>&1 &
pid=$!
sleep 1
sed 's/^/   tmsTest | /' "$work/tmsTest.out"

echo "== appending to $(basename "$file"); records as they arrive in the daemon's local3 log"
log=$TMS_SYSLOG_DIR/local3.log
touch "$log"
tail -n 0 -f "$log" | sed -u 's/^/   syslog  | /' &
tailer=$!
for line in "[Info] motor started" "[Info] cleaning up tmp" "[Error] disk full"; do
  echo "$(date -u +%H:%M:%S.000) $line" >> "$file"
  echo "   module  | $(tail -n 1 "$file")"
  sleep 2
done
kill "$tailer" 2>/dev/null || true
tailer=""
echo "== the line written before start was not forwarded; 'cleaning up' went out as a warning"
echo "== stopping tmsTest (pid $pid)"
