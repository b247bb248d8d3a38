#!/usr/bin/env bash
# The last records of a large central log, side by side in one run:
#   tmsRecords -n 10 FILE                 against  tail -n 10 FILE | grep QELLog:
#   tmsRecords -f -n 10 FILE: the time from its start to its first record, beside the same
#   for tail -f -n 10 FILE
# The file (SIZE MiB, 1024 by default) is made in a temporary folder, its lines laid out as the
# packaged rsyslog template writes them (receive time, host, facility.level, tag, record), with
# a line of the daemon's own now and then, and removed at the end.  Both sides read it from the
# page cache (warm-up runs first).  With hyperfine installed it measures the first pair, else a
# loop of RUNS interleaved runs; the time to the first record is always a loop of RUNS starts.
# Then the worst case of -n, a filter that passes no record (the whole file read backwards),
# beside the same filter reading forwards (3 runs each).  Prints medians and the ratios (above
# 1: tmsRecords is faster).
#
# Usage: bench/recordsTail.sh [-s SIZE_MIB] [-r RUNS] [PROGRAM]    (PROGRAM: build/tmsRecords)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=1024
runs=30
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

work=$(mktemp -d /tmp/tms-records-tail.XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/central.log

# One MiB of lines, repeated: the records' texts differ in length, so lines end anywhere in
# the blocks read from the end.
awk 'BEGIN {
  split("err warning info notice debug crit", facility, " ")
  split("Error Warning Info Notice Debug Critical", priority, " ")
  text[1] = "cleaning up tmp"; text[2] = "motor stalled at position 12.5 mm, retrying"
  text[3] = "100% of the frames written, %s kept"
  text[4] = "exposure 300 s finished; readout 2.1 s; shutter closed; dome at azimuth 231.4"
  bytes = 0
  for (i = 0; bytes < 1048576; ++i) {
    t = sprintf("%02d:%02d:%02d", int(i / 3600) % 24, int(i / 60) % 60, i % 60)
    if (i % 1000 == 999) { line = "2026-12-15T" t ".000001+00:00 central rsyslogd: -- MARK --"; print line; bytes += length(line) + 1 }
    k = i % 6 + 1
    line = sprintf("2026-12-15T%s.%06d+00:00 wt%d local3.%s tmsTest: QELLog:15/12/2026 %s %s wt%d ccd%d ccd%d %s #%d",
                   t, i % 1000000, i % 12, facility[k], t, priority[k], i % 12, i % 5, i % 5, text[i % 4 + 1], i)
    print line; bytes += length(line) + 1
  }
}' >"$work/chunk"
for ((i = 0; i < size_mib; ++i)); do cat "$work/chunk"; done >"$file"
bytes=$(stat -c %s "$file")
records=$(($(grep -c QELLog: "$work/chunk") * size_mib))
echo "$(basename "$program") on $file: $bytes bytes, $records records; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$file" >/dev/null  # into the page cache

# The two read the same last records.
diff <(tail -n 10 "$file" | grep QELLog: | sed 's/.*QELLog:/QELLog:/') <("$program" -n 10 --raw "$file") >/dev/null ||
  { echo "tmsRecords -n 10 and tail -n 10 disagree" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { echo "${EPOCHREALTIME/,/.}"; }
millis() { awk -v end="$1" -v start="$2" 'BEGIN { printf "%.3f\n", (end - start) * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

tmsrecords_cmd="'$program' -n 10 '$file' >/dev/null"
tail_cmd="tail -n 10 '$file' | grep QELLog: >/dev/null"
if command -v hyperfine >/dev/null; then
  # Each through a shell of its own, as typed, and no correction for the shell: at a few
  # milliseconds, hyperfine's estimate of it is as large as what is measured.
  hyperfine -N --warmup 5 --runs "$runs" --style basic --export-json "$work/last.json" \
    -n "tmsRecords -n 10" "bash -c \"$tmsrecords_cmd\"" \
    -n "tail -n 10 | grep QELLog:" "bash -c \"$tail_cmd\""
  read -r ours theirs < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["median"] * 1000, r[1]["median"] * 1000)' "$work/last.json")
  how="hyperfine, median of $runs runs each"
else
  : >"$work/ours"; : >"$work/theirs"
  for ((i = 0; i < runs + 3; ++i)); do
    for side in ours theirs; do
      cmd=$tmsrecords_cmd; [ $side = theirs ] && cmd=$tail_cmd
      start=$(now); bash -c "$cmd"; end=$(now)
      ((i < 3)) || millis "$end" "$start" >>"$work/$side"
    done
  done
  ours=$(median <"$work/ours"); theirs=$(median <"$work/theirs")
  how="a loop of $runs interleaved runs each, median"
fi

# From the start to the first record shown: the reader's first line through a pipe.
first_line_ms() {
  local fd pid start end line
  start=$(now)
  exec {fd}< <(exec "$@")
  pid=$!
  read -r -u "$fd" line
  end=$(now)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  exec {fd}<&-
  millis "$end" "$start"
}
: >"$work/follow-ours"; : >"$work/follow-theirs"
for ((i = 0; i < runs + 3; ++i)); do
  a=$(first_line_ms "$program" -f -n 10 --raw "$file")
  b=$(first_line_ms tail -f -n 10 "$file")
  ((i < 3)) && continue
  echo "$a" >>"$work/follow-ours"; echo "$b" >>"$work/follow-theirs"
done
follow_ours=$(median <"$work/follow-ours"); follow_theirs=$(median <"$work/follow-theirs")

# No record passes: -n reads the whole file backwards; without -n, forwards.
: >"$work/back"; : >"$work/forward"
for ((i = 0; i < 3; ++i)); do
  start=$(now); "$program" -n 10 --workstation nobody "$file"; end=$(now)
  millis "$end" "$start" >>"$work/back"
  start=$(now); "$program" --workstation nobody "$file"; end=$(now)
  millis "$end" "$start" >>"$work/forward"
done
back=$(median <"$work/back"); forward=$(median <"$work/forward")

echo
echo "The last 10 records of $((bytes / 1048576)) MiB ($how)"
printf '  %-40s %9.2f ms\n' "tmsRecords -n 10 FILE" "$ours" "tail -n 10 FILE | grep QELLog:" "$theirs"
echo "  ratio (tail | grep over tmsRecords): $(ratio "$theirs" "$ours")"
echo "From the start to the first record while following (median of $runs starts)"
printf '  %-40s %9.2f ms\n' "tmsRecords -f -n 10 FILE" "$follow_ours" "tail -f -n 10 FILE" "$follow_theirs"
echo "  ratio (tail -f over tmsRecords -f): $(ratio "$follow_theirs" "$follow_ours")"
echo "A filter that passes no record (median of 3 runs)"
printf '  %-40s %9.0f ms\n' "tmsRecords -n 10 --workstation nobody" "$back" \
  "tmsRecords --workstation nobody (forwards)" "$forward"
echo "  ratio (forwards over backwards): $(ratio "$forward" "$back")"
