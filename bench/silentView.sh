#!/usr/bin/env bash
# Who went silent, run every minute on a central host whose file grows by a gigabyte a day, side
# by side in one run:
#   tmsRecords --silent --state S --metrics M FILE, after a minute of new records (a day's
#     gigabyte over 1440 minutes, about 0.7 MiB: some 5,000 records), RUNS times
#   the same after the file was rotated (renamed, a new one begun): the renamed file's last
#     minute, then the new file
#   beside them: the same view without a state (the whole file read), and
#     tail -c BYTES FILE | grep -c QELLog: over the minute's bytes (the least a reader can do)
# The file (SIZE MiB, 1024 by default) is made in a temporary folder, its lines laid out as the
# packaged rsyslog template writes them, stamped within the last hours so that the view has
# 60 workstations and labels to show; the minute's records are appended by this script between
# runs.  All read from the page cache.  Prints the medians of the wall time and of the CPU time
# (user + system), and the ratios.
#
# Usage: bench/silentView.sh [-s SIZE_MIB] [-r RUNS] [PROGRAM]    (PROGRAM: build/tmsRecords)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=1024
runs=20
while getopts "s:r:" flag; do
  case $flag in
    s) size_mib=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) sed -n 's/^# Usage: //p' "$0" >&2; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
program=$(realpath "${1:-build/tmsRecords}")
[ -x "$program" ] || { echo "no program $program (build it first)" >&2; exit 1; }

work=$(mktemp -d /tmp/tms-silent-view.XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/central.log
minute_bytes=$((1024 * 1024 * 1024 / 1440))

# Lines of 20 workstations and 3 labels, stamped from START on, PER_SECOND lines a second.
lines() {  # lines START BYTES PER_SECOND
  awk -v start="$1" -v want="$2" -v perSecond="$3" 'BEGIN {
    split("Error Warning Info Notice Heartbeat Critical", priority, " ")
    split("err warning info notice debug crit", facility, " ")
    text[1] = "cleaning up tmp"; text[2] = "motor stalled at position 12.5 mm, retrying"
    text[3] = "exposure 300 s finished; readout 2.1 s; shutter closed; dome at azimuth 231.4"
    bytes = 0
    for (i = 0; bytes < want; ++i) {
      t = start + int(i / perSecond)
      stamp = strftime("%d/%m/%Y %H:%M:%S", t, 1)
      k = i % 7 % 6 + 1
      line = sprintf("%s.000001+00:00 wt%d local3.%s tmsTest: QELLog:%s %s wt%d ccd%d motor %s #%d",
                     strftime("%Y-%m-%dT%H:%M:%S", t, 1), i % 20, facility[k], stamp, priority[k],
                     i % 20, i % 3, text[i % 3 + 1], i)
      print line; bytes += length(line) + 1
    }
  }'
}

now=$(date +%s)
lines $((now - 6 * 3600)) 1048576 6 >"$work/chunk"
for ((i = 0; i < size_mib; ++i)); do cat "$work/chunk"; done >"$file"
bytes=$(stat -c %s "$file")
echo "$(basename "$program") on $file: $bytes bytes; a minute of records: $minute_bytes bytes;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$file" >/dev/null  # into the page cache

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
# Appends "wall cpu" in milliseconds of the command to the file $1.
timed() {
  local into=$1 TIMEFORMAT='%3R %3U %3S'
  shift
  { time "$@" >/dev/null 2>&1; } 2>"$work/time"
  awk '{ printf "%.3f %.3f\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time" >>"$into"
}
view=("$program" --silent --state "$work/state" --metrics "$work/silence.prom")

# The first run reads the whole file and starts the state.
: >"$work/first"
timed "$work/first" "${view[@]}" "$file" || true
: >"$work/ours"; : >"$work/whole"; : >"$work/tail"
for ((i = 0; i < runs; ++i)); do
  lines $(($(date +%s) - 60)) "$minute_bytes" 84 >>"$file"  # some 5,000 records in 60 s
  timed "$work/ours" "${view[@]}" "$file" || true
  timed "$work/tail" bash -c "tail -c $minute_bytes '$file' | grep -c QELLog:" || true
  ((i < 3)) && timed "$work/whole" "$program" --silent "$file" || true
done
# A rotation between two runs: the renamed file's new minute, then the new file's.
: >"$work/rotated"
for ((i = 0; i < 3; ++i)); do
  lines $(($(date +%s) - 60)) $((minute_bytes / 2)) 84 >>"$file"
  mv "$file" "$file.1"
  lines $(($(date +%s) - 30)) $((minute_bytes / 2)) 84 >"$file"
  timed "$work/rotated" "${view[@]}" "$file" || true
  rm -f "$file.1"
done
"$program" --silent --json "$file" | head -n 2

col() { awk -v c="$1" '{ print $c }' "$2" | median; }
ours_wall=$(col 1 "$work/ours"); ours_cpu=$(col 2 "$work/ours")
echo
echo "tmsRecords --silent after a minute of records (median of $runs runs)"
printf '  %-52s %9s %9s\n' "" "wall ms" "CPU ms"
printf '  %-52s %9.1f %9.1f\n' \
  "with --state, after a minute of records" "$ours_wall" "$ours_cpu" \
  "with --state, after a rotation (median of 3)" "$(col 1 "$work/rotated")" "$(col 2 "$work/rotated")" \
  "tail -c $minute_bytes FILE | grep -c QELLog:" "$(col 1 "$work/tail")" "$(col 2 "$work/tail")" \
  "without a state: the whole file (median of 3)" "$(col 1 "$work/whole")" "$(col 2 "$work/whole")" \
  "the first run with --state (whole file, once)" "$(col 1 "$work/first")" "$(col 2 "$work/first")"
echo "  ratio (tail | grep over tmsRecords --state, wall): $(ratio "$(col 1 "$work/tail")" "$ours_wall")"
echo "  ratio (the whole file over tmsRecords --state, wall): $(ratio "$(col 1 "$work/whole")" "$ours_wall")"
echo "  state file: $(stat -c %s "$work/state") bytes; text file: $(stat -c %s "$work/silence.prom") bytes"
