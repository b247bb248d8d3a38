#!/usr/bin/env bash
# Restarts while a module writes: each program given is stopped and started again at random
# moments while a module appends 100 lines a second, with its positions kept (TMS_STATE_FILE),
# next to a private rsyslogd (scripts/withPrivateSyslog.sh).  Once with SIGKILL, once with
# SIGTERM; each run is up 0.3-1.2 s, down 0.05-0.3 s, the same random moments for every program.
# After the last start every line written must arrive; then, per program and signal, the lines
# written, lost (never arrived) and twice (arrivals beyond the first), side by side in one run.
# Needs root (namespaces).
#
#   bench/restarts.sh [-k RESTARTS] [-r LINES_PER_SECOND] [-s DRAW] PROGRAM...
#   defaults: 20 restarts, 100 lines a second, DRAW (the number the random moments come
#   from) from the clock; e.g.
#   bench/restarts.sh build/tmsTest /tmp/old/build/tmsTest
set -euo pipefail
cd "$(dirname "$0")/.."

restarts=20
rate=100
draw=$(date +%s)
while getopts "k:r:s:h" option; do
  case $option in
    k) restarts=$OPTARG ;;
    r) rate=$OPTARG ;;
    s) draw=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  sed -n '2,14p' "$0"
  exit 2
fi
if [ -z "${TMS_SYSLOG_DIR:-}" ]; then
  programs=()
  for program in "$@"; do programs+=("$(readlink -f "$program")"); done
  exec scripts/withPrivateSyslog.sh "$0" -k "$restarts" -r "$rate" -s "$draw" "${programs[@]}"
fi

records=$TMS_SYSLOG_DIR/local3.log
work=$(mktemp -d /tmp/tms-restarts.XXXXXX)
# The child processes started here, stopped by their PIDs if the script ends early.
writer=
program=
cleanup() {
  [ -n "$program" ] && kill -KILL "$program" 2>/dev/null || true
  [ -n "$writer" ] && kill "$writer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Random moments in seconds (up, down), the same list for every program: awk's generator,
# started from the draw number.
moments() {
  awk -v draw="$1" -v n="$restarts" 'BEGIN { srand(draw);
    for (i = 0; i < n; i++) printf "%.3f %.3f\n", 0.3 + rand() * 0.9, 0.05 + rand() * 0.25 }'
}

# Appends a line to file at rate lines a second, as a module does (opened for appending, one
# write, closed), and keeps the count written in count.  Run in the background: the process
# is the writer itself, so that its PID stops it.
writeLines() {
  exec python3 - "$1" "$2" "$rate" <<'PY'
import os, sys, time
path, count, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.monotonic()
n = 0
while True:
    with open(path, "a") as f:
        f.write("12:00:00.000 [Info] seq %d\n" % n)
    n += 1
    with open(count + ".new", "w") as f:
        f.write("%d\n" % n)
    os.rename(count + ".new", count)
    time.sleep(max(0.0, start + n / rate - time.monotonic()))
PY
}

# One run: program, signal, a name for the module; leaves "written lost twice" in
# $work/<name>/result.
run() {
  local binary=$1 signal=$2 name=$3
  local dir=$work/$name
  mkdir -p "$dir"
  local module=$dir/$name night
  night=$(date -u -d '12 hours ago' +%Y-%m-%d)
  local file=$module.$night state=$dir/state
  : > "$file"
  local env=(env "TMS_STATE_FILE=$state" HOST=ws-restarts)
  "${env[@]}" "$binary" "$module" > "$dir/out" 2>> "$dir/err" &
  program=$!
  # The first start begins at the end of the file: the first line comes after it opened it.
  until grep -q "valid: 1" "$dir/out"; do sleep 0.05; done
  writeLines "$file" "$dir/written" &
  writer=$!
  # A kill before the first save would leave no entry: the next start would be at the end.
  until grep -q "^file " "$state" 2>/dev/null || grep -q "^[0-9]" "$state" 2>/dev/null; do
    sleep 0.05
  done
  while read -r up down; do
    sleep "$up"
    kill "-$signal" "$program"
    wait "$program" 2>/dev/null || true
    sleep "$down"
    "${env[@]}" "$binary" "$module" > "$dir/out" 2>> "$dir/err" &
    program=$!
  done < <(moments "$draw")
  kill "$writer"
  wait "$writer" 2>/dev/null || true
  writer=
  local written
  written=$(cat "$dir/written")
  # Every line arrives within 10 s of the last start, or is counted lost.
  for _ in $(seq 1 100); do
    [ "$(grep -c " $name $name seq " "$records" || true)" -ge "$written" ] && break
    sleep 0.1
  done
  sleep 1.5  # a line sent twice shows too
  kill -TERM "$program"
  wait "$program" 2>/dev/null || true
  program=
  grep " $name $name seq " "$records" | sed 's/.* seq //' |
    awk -v written="$written" '{ seen[$1]++ }
      END { lost = 0; twice = 0
            for (n = 0; n < written; n++) if (!(n in seen)) lost++
            for (n in seen) if (seen[n] > 1) twice += seen[n] - 1
            print written, lost, twice
            if (ENVIRON["TMS_BENCH_DETAIL"] != "") {
              for (n in seen) if (seen[n] > 1) printf "twice: %d (%d times)\n", n, seen[n] > "/dev/stderr"
            } }' > "$dir/result"
  [ -n "${TMS_BENCH_DETAIL:-}" ] && grep -h "" "$dir/err" >&2 || true
}

echo "$restarts restarts per run, $rate lines a second, draw $draw"
printf '%-8s %-40s %8s %6s %6s\n' signal program written lost twice
index=0
for signal in KILL TERM; do
  for binary in "$@"; do
    index=$((index + 1))
    run "$binary" "$signal" "m$index"
    read -r written lost twice < "$work/m$index/result"
    printf '%-8s %-40s %8s %6s %6s\n' "SIG$signal" "$binary" "$written" "$lost" "$twice"
  done
done
