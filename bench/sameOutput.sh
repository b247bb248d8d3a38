#!/usr/bin/env bash
# Two builds of tmsTest through the same story, each beside its own private rsyslogd
# (scripts/withPrivateSyslog.sh), and what they leave compared byte for byte: the records, the
# state file after each stop, standard output with the status lines (SIGUSR1) and standard error.
# In the status lines the values of last_record and uptime, which follow the wall clock, are
# masked; nothing else is.  The module files live on a tmpfs mounted afresh at the same path for
# each run, so that paths, devices and inodes (which the state file holds) come out alike.
#
# The story, on a clock faked through an offset file (libfaketime, package faketime):
#   1. three modules, a and b with files of the night before, c with none; a start without a
#      state file, lines appended, among them no log lines and a line longer than a poll
#   2. noon passes: the next night's files appear, late lines go to the old ones; c's file
#      appears; status lines; SIGTERM
#   3. three nights later, with nights passed over (a's 07-23 missing): a restart from the state
#      file reads every night's file in turn; status lines
#   4. the clock steps back to the night before, lines go to both nights, the clock comes back;
#      SIGKILL once all has arrived, a restart, more lines; SIGTERM
#
#   bench/sameOutput.sh OLD_PROGRAM NEW_PROGRAM     (root: namespaces and a tmpfs mount)
set -euo pipefail
cd "$(dirname "$0")/.."

work=/tmp/tms-same-work  # the same path in both runs: paths show in every output

# One run, inside the private namespace: the program's outputs go to keep/.
run() {
  local program=$1 keep=$2
  mkdir -p "$keep" "$work"
  mount -t tmpfs -o mode=755 tmpfs "$work"
  local library=
  for library in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
    [ -e "$library" ] && break
  done
  local mods=$work/mods clock=$work/clock records=$TMS_SYSLOG_DIR/local3.log pid=
  # The module files on a file system of their own, whose inode numbers the saves of the state
  # file (a new file each) and the steps of the clock do not move.
  mkdir "$mods"
  mount -t tmpfs -o mode=755 tmpfs "$mods"

  setClock() {  # a UTC instant, e.g. "2005-07-21 11:59:30"
    echo $(($(date -u -d "$1" +%s) - $(date +%s))) > "$clock.new"
    mv "$clock.new" "$clock"
  }
  lines() {  # file tag time count
    local i
    for ((i = 0; i < $4; ++i)); do echo "$3.000 [Info] $2 $i"; done >> "$mods/$1"
  }
  start() {
    env LD_PRELOAD="$library" TZ=UTC FAKETIME_TIMESTAMP_FILE="$clock" FAKETIME_NO_CACHE=1 \
      HOST=ws-same TMS_STATE_FILE="$work/state" \
      "$program" "$mods/a" "$mods/b" "$mods/c" >> "$keep/stdout" 2>> "$keep/stderr" &
    pid=$!
    waitFor "$mods/c valid: " $((++starts))
  }
  waitFor() {  # text count: until standard output holds that many lines with the text
    local i
    for ((i = 0; i < 300; ++i)); do
      [ "$(grep -cF -- "$1" "$keep/stdout" || true)" -ge "$2" ] && return 0
      sleep 0.1
    done
    echo "sameOutput: '$1' never came $2 times" >&2
    return 1
  }
  waitRecords() {  # the number of records the run has sent by now; then the program rests
    local i
    for ((i = 0; i < 300; ++i)); do
      [ "$(wc -l < "$records")" -ge "$1" ] && sleep 1.5 && return 0
      sleep 0.1
    done
    echo "sameOutput: $1 records never came, $(wc -l < "$records") did" >&2
    return 1
  }
  status() {
    kill -USR1 "$pid"
    waitFor "status: modules=3" $((++asked))
  }
  stop() {  # signal
    kill "-$1" "$pid"
    wait "$pid" 2>/dev/null || true
    cp "$work/state" "$keep/state.$((++stops))"
  }
  local stops=0 asked=0 starts=0
  trap '[ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null' EXIT  # a run cut short leaves none behind

  # 1. The night of 2005-07-20, half a minute before it ends.
  lines a.2005-07-20 "a before start" 11:00:00 5
  lines b.2005-07-20 "b before start" 11:00:00 5
  setClock "2005-07-21 11:59:30"
  start
  lines a.2005-07-20 "a night 20" 11:59:31 20
  { echo "not a log line"; head -c 9000 /dev/zero | tr '\0' x; echo; } >> "$mods/b.2005-07-20"
  lines b.2005-07-20 "b night 20" 11:59:32 20
  waitRecords 40

  # 2. Noon: the files of the night of 07-21, and late lines in the old ones.
  lines a.2005-07-21 "a night 21" 12:00:05 10
  lines b.2005-07-21 "b night 21" 12:00:05 10
  setClock "2005-07-21 12:00:05"
  waitRecords 60
  lines a.2005-07-20 "a late" 12:00:06 3
  lines c.2005-07-21 "c first" 12:00:07 4
  waitRecords 67
  status
  stop TERM

  # 3. Three nights later; a's file of 07-23 never came, b wrote on into 07-21's file.
  lines a.2005-07-21 "a while down" 13:00:00 5
  lines a.2005-07-22 "a night 22" 13:00:00 5
  lines a.2005-07-24 "a night 24" 13:00:00 5
  lines b.2005-07-21 "b while down" 13:00:00 5
  lines b.2005-07-23 "b night 23" 13:00:00 5
  lines c.2005-07-24 "c night 24" 13:00:00 5
  setClock "2005-07-25 03:00:00"
  start
  waitRecords 97
  lines b.2005-07-24 "b night 24" 03:00:01 5
  waitRecords 102
  status

  # 4. Back to the night of 07-23 for a while (the quiet poll that sees it goes back to b's file
  # of that night, read on where it was left), lines in both nights' files, and forward again.
  setClock "2005-07-24 11:59:40"
  sleep 2.5
  lines b.2005-07-23 "b stepped back" 11:59:41 5
  waitRecords 107
  lines b.2005-07-24 "b while back" 11:59:42 5
  waitRecords 112
  setClock "2005-07-25 03:00:10"
  sleep 2.5
  lines b.2005-07-24 "b forward again" 03:00:11 5
  waitRecords 117
  stop KILL
  start
  lines a.2005-07-24 "a after the kill" 03:00:20 5
  waitRecords 122
  status
  stop TERM

  cp "$records" "$keep/records"
  sed -i -E 's/ last_record=[^ ]+/ last_record=*/; s/ uptime=[0-9]+/ uptime=*/' "$keep/stdout"
  umount "$mods" "$work"
}

if [ "${1:-}" = --run ]; then
  run "$2" "$3"
  exit 0
fi
if [ $# -ne 2 ] || [ "$(id -u)" != 0 ]; then
  sed -n '2,19p' "$0"
  exit 2
fi
out=$(mktemp -d /tmp/tms-same.XXXXXX)
for side in old new; do
  program=$1
  [ $side = new ] && program=$2
  scripts/withPrivateSyslog.sh bash "$0" --run "$(realpath "$program")" "$out/$side"
done
if diff -r "$out/old" "$out/new"; then
  echo "same output: $(wc -l < "$out/new/records") records, $(ls "$out/new" | grep -c state)" \
    "state files, $(wc -l < "$out/new/stdout") lines of standard output and" \
    "$(wc -l < "$out/new/stderr") of standard error alike (in $out)"
else
  echo "the outputs differ (in $out)"
  exit 1
fi
