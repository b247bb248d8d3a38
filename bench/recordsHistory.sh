#!/usr/bin/env bash
# tmsRecords on a quarter of a year of a central host's records, as the shipped logrotate entry
# leaves them (a file a day, 92 kept, all but the newest two gzipped), side by side in one run:
#   tmsRecords --night <a night NIGHT nights ago> --count   against  zcat of the two files that
#       hold that night | grep -c QELLog:, and against zcat of the whole history | grep -c
#   tmsRecords --count FILE.gz (one day, every record parsed)  against  zcat FILE.gz | wc -l
#   tmsRecords -n 10 with the history beside the file  against  the file alone in a folder
# The history (NIGHTS files of about SIZE MiB of records each, 20 by default: about 1.8 GiB
# uncompressed) is made in a temporary folder under /var/tmp by awk and gzip, each day's lines
# laid out as the packaged rsyslog template writes them, received from midnight to midnight,
# and removed at the end.  Every side reads from the page cache (a warm-up run first); each
# figure is the median of RUNS runs, interleaved (the whole-history zcat: of 1 run, it takes
# long; -n 10: each run 50 in a row, the time of one given).  Prints seconds (wall and CPU) and the ratios (above 1: tmsRecords is faster).
#
# Usage: bench/recordsHistory.sh [-s SIZE_MIB] [-d NIGHTS] [-a AGO] [-r RUNS] [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=20
nights=92
ago=40
runs=5
while getopts "s:d:a:r:" flag; do
  case $flag in
    s) size_mib=$OPTARG ;;
    d) nights=$OPTARG ;;
    a) ago=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) sed -n 's/^# Usage: //p' "$0" >&2; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
program=$(realpath "${1:-build/tmsRecords}")
[ -x "$program" ] || { echo "no program $program (build it first)" >&2; exit 1; }
((ago >= 2 && ago < nights)) || { echo "the night must lie in a gzipped file: 2 <= AGO < NIGHTS" >&2; exit 1; }

work=$(mktemp -d /var/tmp/tms-records-history.XXXXXX)
trap 'rm -rf "$work"' EXIT
logs=$work/log
mkdir "$logs" "$work/alone"

# One day's lines with the date left open (@D@: 2026-12-15, @E@: 15/12/2026), spread evenly
# over the day; the texts differ in length.
awk -v bytes_wanted=$((size_mib * 1048576)) 'BEGIN {
  split("Error Warning Info Notice Debug Critical", priority, " ")
  text[1] = "cleaning up tmp"; text[2] = "motor stalled at position 12.5 mm, retrying"
  text[3] = "100% of the frames written, %s kept"
  text[4] = "exposure 300 s finished; readout 2.1 s; shutter closed; dome at azimuth 231.4"
  per_line = 150; count = int(bytes_wanted / per_line)
  for (i = 0; i < count; ++i) {
    s = int(i * 86400 / count)
    t = sprintf("%02d:%02d:%02d", int(s / 3600), int(s / 60) % 60, s % 60)
    k = i % 6 + 1
    printf "@D@T%s.%06d+00:00 wt%d local3.info tmsTest: QELLog:@E@ %s %s wt%d ccd%d ccd%d %s #%d\n",
           t, i % 1000000, i % 12, t, priority[k], i % 12, i % 5, i % 5, text[i % 4 + 1], i
  }
}' >"$work/day"
per_day=$(wc -l <"$work/day")

# File k holds the day k days ago: central.log (today), central.log.1, central.log.2.gz ...
today=$(date -u +%s)
today=$((today - today % 86400))
make_day() {
  local k=$1 day iso eu name
  day=$((today - k * 86400))
  iso=$(date -u -d "@$day" +%Y-%m-%d)
  eu=$(date -u -d "@$day" +%d/%m/%Y)
  name=$logs/central.log
  ((k > 0)) && name=$logs/central.log.$k
  sed "s|@D@|$iso|; s|@E@|$eu|" "$work/day" >"$name"
  touch -d "@$((day + 86399))" "$name"  # written until just before its midnight
  if ((k >= 2)); then gzip -6 "$name"; fi  # gzip keeps the file's time
}
export -f make_day
export work logs today
seq 0 $((nights - 1)) | xargs -P 2 -I{} bash -c 'make_day {}'
cp -p "$logs/central.log" "$work/alone/central.log"
night=$(date -u -d "@$((today - ago * 86400))" +%Y-%m-%d)
older=$logs/central.log.$ago.gz newer=$logs/central.log.$((ago - 1)).gz
[ -e "$newer" ] || newer=$logs/central.log.$((ago - 1))
echo "$(basename "$program"): $nights files of $per_day records ($(du -sh "$logs" | cut -f1) on disk," \
  "$(($(stat -c %s "$logs/central.log") * nights / 1048576)) MiB uncompressed); night $night" \
  "($ago nights ago); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$logs"/* >/dev/null  # into the page cache

# The same records: the night's count, and a whole file's.
shown=$("$program" -v --night "$night" --count "$logs/central.log" 2>&1 >/dev/null | sed -n 's/.* records read, \([0-9]*\) shown.*/\1/p')
read_too=$("$program" -v --night "$night" --count "$logs/central.log" 2>&1 >/dev/null | sed -n 's/^tmsRecords: \([0-9]*\) records read.*/\1/p')
echo "the night: $shown records shown, $read_too read (a day holds $per_day)"
[ "$shown" -eq "$per_day" ] || { echo "the night should hold a day's records" >&2; exit 1; }
one=$("$program" -v --count "$older" 2>&1 >/dev/null | sed -n 's/^tmsRecords: \([0-9]*\) records read.*/\1/p')
[ "$one" -eq "$(zcat "$older" | wc -l)" ] || { echo "one file: $one records, not those of zcat" >&2; exit 1; }

# seconds_of NAME COMMAND [TIMES]: runs the shell command (TIMES times in a row, for a command
# too short for the clock's hundredths), appends "wall cpu" of one run to $work/NAME.
seconds_of() {
  local times=${3:-1}
  /usr/bin/time -f "%e %U %S" -o "$work/t" sh -c "for i in \$(seq $times); do $2; done" \
    >/dev/null 2>&1
  awk -v n="$times" '{ printf "%.4f %.4f\n", $1 / n, ($2 + $3) / n }' "$work/t" >>"$work/$1"
}
median() { sort -n -k"$2" "$work/$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

for ((run = 0; run <= runs; ++run)); do
  [ "$run" -eq 0 ] && pre=warm- || pre=
  seconds_of ${pre}night "'$program' --night $night --count '$logs/central.log'"
  seconds_of ${pre}two "zcat '$older' '$newer' | grep -c QELLog:"
  seconds_of ${pre}onefile "'$program' --count '$older'"
  seconds_of ${pre}zcatone "zcat '$older' | wc -l"
  seconds_of ${pre}tail "'$program' -n 10 '$logs/central.log'" 50
  seconds_of ${pre}tailalone "'$program' -n 10 '$work/alone/central.log'" 50
done
seconds_of whole "zcat -f '$logs'/central.log.*.gz '$logs/central.log.1' '$logs/central.log' | grep -c QELLog:"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "inf" }'; }
n=$(median night 1) two=$(median two 1) whole=$(median whole 1)
printf '%-52s %8s %8s\n' "median of $runs runs" "wall s" "CPU s"
for row in night two whole onefile zcatone tail tailalone; do
  printf '%-52s %8s %8s\n' "$row" "$(median $row 1)" "$(median $row 2)"
done
echo "--night --count against zcat of its two files | grep -c: $(ratio "$n" "$two") x (target: at least 0.67)"
echo "--night --count against zcat of the whole history | grep -c: $(ratio "$n" "$whole") x (target: at least 20)"
echo "one gzipped file, records a second against zcat | wc -l: $(ratio "$(median onefile 1)" "$(median zcatone 1)") x (target: at least 0.9)"
echo "-n 10 with the history beside against the file alone: $(ratio "$(median tail 1)" "$(median tailalone 1)") x (target: about 1)"
