#!/usr/bin/env bash
# Whole processes against the system log: tmsTest beside the tools a user would pick instead,
# each contender against its own fresh private rsyslogd (scripts/withPrivateSyslog.sh: a
# private mount and network namespace, /dev/log queueing at most 512 datagrams, rate limits
# off).  Per round:
#   loop      a plain syslog(3) loop over the lines of a file: the ceiling
#   records   the same loop over the record texts tmsTest makes of those lines ('QELLog:' and
#             the formatted line): the ceiling for records that long, which cost the daemon more
#   logger    logger -f FILE
#   tail      tail -n0 -F FILE | logger, the burst appended after both started
#   tmsTest   tmsTest following one module file, the burst appended after it started
#   modules   tmsTest following 200 modules, each appended 1000 lines in the same second
#   quiet     tmsTest following 200 modules whose files do not change (CPU share, and system
#             calls counted with strace -C -f, which is -c with the trace that shows the cycles)
#   latency   tmsTest and tail -n0 -F | logger on the same daemon, a line every 20 ms to each
#             (300 lines): delay from append to arrival; and 5 module files created after the
#             start: delay to their first record
#   steady    the same pair, 1000 lines a second to each (one write(2) a line) for 10 s: CPU
#   noisy     the same pair on one module file (10 lines a second) while a neighbour writes an
#             unrelated file in the same directory 30,000 times a second, for 10 s: CPU
# Then the medians over the rounds, and every figure of a round also as a ratio to the ceiling
# of the same round, with the targets beside them.  Needs root (namespaces).
#
#   bench/compare.sh [-n LINES] [-r ROUNDS] [-m MODULES] [-l MODULE_LINES] [-s SECONDS]
#                    [-b BUILD_DIR]
#                    [-o "loop records logger tail tmsTest modules quiet latency steady noisy"]
#   defaults: 200000 lines, 3 rounds, 200 modules of 1000 lines, 10 s, build/, all contenders
set -euo pipefail
cd "$(dirname "$0")/.."

lines=200000
rounds=3
modules=200
moduleLines=1000
seconds=10
buildDir=build
only="loop records logger tail tmsTest modules quiet latency steady noisy"
while getopts "n:r:m:l:s:b:o:h" option; do
  case $option in
    n) lines=$OPTARG ;;
    r) rounds=$OPTARG ;;
    m) modules=$OPTARG ;;
    l) moduleLines=$OPTARG ;;
    s) seconds=$OPTARG ;;
    b) buildDir=$OPTARG ;;
    o) only=$OPTARG ;;
    *) sed -n '2,28p' "$0"; exit 2 ;;
  esac
done

if [ "$(id -u)" != 0 ]; then
  echo "compare.sh needs root: each rsyslogd runs in a mount namespace of its own" >&2
  exit 1
fi
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v rsyslogd >/dev/null || need+=(rsyslog)
command -v logger >/dev/null || need+=(bsdutils)
command -v strace >/dev/null || need+=(strace)
command -v ip >/dev/null || need+=(iproute2)
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

echo "== building tmsTest and the harness in $buildDir" >&2
cmake -S . -B "$buildDir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_BUILD_BENCH=ON >/dev/null
cmake --build "$buildDir" --target tmsTest tms_bench_run tms_syslog_loop -j2 >/dev/null

runner=$PWD/$buildDir/bench/tms_bench_run
results=$PWD/$buildDir/bench/compare-results.txt
: > "$results"
read -r -a contenders <<< "$only"
for round in $(seq 1 "$rounds"); do
  # Each round starts with another contender, so that none always runs right after the same one.
  shift=$(( (round - 1) % ${#contenders[@]} ))
  for contender in "${contenders[@]:shift}" "${contenders[@]:0:shift}"; do
    case $contender in
      modules) args=(--modules "$modules" --lines "$moduleLines") ;;
      quiet) args=(--modules "$modules" --seconds "$seconds") ;;
      latency) args=(--lines 300 --modules 5) ;;
      steady|noisy) args=(--seconds "$seconds") ;;
      *) args=(--lines "$lines") ;;
    esac
    echo "== round $round: $contender" >&2
    line=$(scripts/withPrivateSyslog.sh "$runner" "$contender" "${args[@]}" \
      --program "$PWD/$buildDir/tmsTest" --loop "$PWD/$buildDir/bench/tms_syslog_loop" |
      grep '^result ' || true)
    if [ -z "$line" ]; then
      echo "   $contender gave no result" >&2
      continue
    fi
    echo "   ${line#result }" >&2
    echo "round=$round ${line#result }" >> "$results"
  done
done

echo
echo "tmsTest $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(date -u +%F), $(nproc) cores;" \
  "bench/compare.sh -n $lines -r $rounds -m $modules -l $moduleLines -s $seconds"
awk -v rounds="$rounds" -v lines="$lines" -v modules="$modules" -v moduleLines="$moduleLines" '
function median(list,    n, v, i, j, t) {
  n = split(list, v, " ")
  if (n == 0) return "-"
  for (i = 2; i <= n; ++i) {
    t = v[i] + 0
    for (j = i - 1; j >= 1 && v[j] + 0 > t; --j) v[j + 1] = v[j]
    v[j + 1] = t
  }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
function add(key, value) { all[key] = (key in all) ? all[key] " " value : value }
function verdict(ok) { return ok ? "met" : "NOT MET" }
{
  delete f
  for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
  c = f["contender"]; r = f["round"]
  for (k in f) { value[c, r, k] = f[k]; if (k != "contender") add(c SUBSEP k, f[k]) }
  seen[c] = 1; roundSeen[r] = 1
}
END {
  # Ratios to the ceiling (and to logger) within each round, then their medians.
  split("records logger tail tmsTest", burst, " ")
  for (r in roundSeen) {
    if (!(("loop", r, "rate") in value)) continue
    for (b = 1; b <= 4; ++b) {
      c = burst[b]
      if (!((c, r, "rate") in value)) continue
      add(c SUBSEP "rate_x", value[c, r, "rate"] / value["loop", r, "rate"])
      add(c SUBSEP "cpu_x", value[c, r, "cpu_100k"] / value["loop", r, "cpu_100k"])
      add(c SUBSEP "rsyslog_x", value[c, r, "rsyslog_cpu_100k"] / value["loop", r, "rsyslog_cpu_100k"])
      add(c SUBSEP "rss_x", value[c, r, "rss_kib"] / value["loop", r, "rss_kib"])
    }
    if (("tmsTest", r, "rate") in value) {
      if (("logger", r, "rate") in value) {
        add("tmsTest" SUBSEP "vs_logger_rate", value["tmsTest", r, "rate"] / value["logger", r, "rate"])
        add("tmsTest" SUBSEP "vs_logger_rss", value["tmsTest", r, "rss_kib"] / value["logger", r, "rss_kib"])
      }
      if (("tail", r, "rate") in value)
        add("tmsTest" SUBSEP "vs_tail_rate", value["tmsTest", r, "rate"] / value["tail", r, "rate"])
      if (("records", r, "rate") in value) {
        add("tmsTest" SUBSEP "vs_records_rate", value["tmsTest", r, "rate"] / value["records", r, "rate"])
        add("tmsTest" SUBSEP "vs_records_cpu", value["tmsTest", r, "cpu_100k"] / value["records", r, "cpu_100k"])
      }
    }
  }

  printf "\nBurst of %d lines, medians of %d rounds (x loop: median of the per-round ratios to the syslog(3) loop)\n", lines, rounds
  printf "%-9s %10s %7s %9s %11s %7s %12s %7s %9s %6s %5s %4s %4s\n", "", "records/s", "x loop", "first s", "CPU s/100k", "x loop", "rsyslogd s/100k", "x loop", "RSS KiB", "x loop", "lost", "dup", "ooo"
  split("loop records logger tail tmsTest", order, " ")
  for (o = 1; o <= 5; ++o) {
    c = order[o]
    if (!(c in seen)) continue
    x = (c == "loop")
    printf "%-9s %10.0f %7s %9.3f %11.3f %7s %15.3f %7s %9d %6s %5s %4s %4s\n", c,
      median(all[c, "rate"]), x ? "1" : sprintf("%.2f", median(all[c, "rate_x"])),
      median(all[c, "first_s"]), median(all[c, "cpu_100k"]),
      x ? "1" : sprintf("%.2f", median(all[c, "cpu_x"])), median(all[c, "rsyslog_cpu_100k"]),
      x ? "1" : sprintf("%.2f", median(all[c, "rsyslog_x"])), median(all[c, "rss_kib"]),
      x ? "1" : sprintf("%.2f", median(all[c, "rss_x"])),
      median(all[c, "lost"]), median(all[c, "dup"]), median(all[c, "ooo"])
  }
  if ("modules" in seen) {
    printf "\n%d modules, %d lines each appended in the same second (medians of %d rounds)\n", modules, moduleLines, rounds
    printf "  records %d of %d, lost %s, dup %s, out of order %s; last record %.3f s after the first append (append took %.3f s)\n",
      median(all["modules", "received"]), modules * moduleLines, median(all["modules", "lost"]),
      median(all["modules", "dup"]), median(all["modules", "ooo"]), median(all["modules", "last_s"]),
      median(all["modules", "append_s"])
    printf "  tmsTest CPU %.3f s/100k, rsyslogd %.3f s/100k, peak RSS %d KiB\n",
      median(all["modules", "cpu_100k"]), median(all["modules", "rsyslog_cpu_100k"]), median(all["modules", "rss_kib"])
  }
  if ("quiet" in seen) {
    printf "\n%d quiet modules (medians of %d rounds)\n", modules, rounds
    printf "  CPU %.4f%% of one core; %d system calls in %d s (%d reads); in %d whole cycles %d calls besides the sleeps: %.3f per module and cycle; peak RSS %d KiB\n",
      median(all["quiet", "cpu_pct"]), median(all["quiet", "syscalls"]), median(all["quiet", "seconds"]),
      median(all["quiet", "reads"]), median(all["quiet", "cycles"]), median(all["quiet", "cycle_calls"]),
      median(all["quiet", "calls_per_module_cycle"]),
      median(all["quiet", "rss_kib"])
  }

  if ("latency" in seen) {
    printf "\nA line every 20 ms, 300 lines, tmsTest and tail -F | logger side by side (medians of %d rounds)\n", rounds
    printf "  tmsTest: median %.2f ms, 99th percentile %.2f ms, lost %s; tail -F | logger: median %.2f ms, 99th percentile %.2f ms, lost %s\n",
      median(all["latency", "median_ms"]), median(all["latency", "p99_ms"]), median(all["latency", "lost"]),
      median(all["latency", "tail_median_ms"]), median(all["latency", "tail_p99_ms"]), median(all["latency", "tail_lost"])
    printf "  module files created after the start: first record after %.2f ms (median), %.2f ms (worst of a round, median)\n",
      median(all["latency", "created_median_ms"]), median(all["latency", "created_max_ms"])
    for (r in roundSeen) if (("latency", r, "median_ms") in value) {
      add("latency" SUBSEP "worse_median", value["latency", r, "median_ms"] > value["latency", r, "tail_median_ms"])
      add("latency" SUBSEP "worse_p99", value["latency", r, "p99_ms"] > value["latency", r, "tail_p99_ms"])
    }
  }
  if ("steady" in seen) {
    printf "\n1000 lines a second for %d s, one write(2) a line (medians of %d rounds)\n", median(all["steady", "lines"]) / 1000, rounds
    printf "  CPU: tmsTest %.3f s, tail and logger %.3f s: %.2f x\n", median(all["steady", "cpu_s"]),
      median(all["steady", "tail_logger_cpu_s"]), median(all["steady", "cpu_x_tail"])
  }
  if ("noisy" in seen) {
    printf "\nA neighbour writing an unrelated file %.0f times a second, the module 10 lines a second, for %d s (medians of %d rounds)\n", median(all["noisy", "noise_per_s"]), median(all["noisy", "lines"]) / 10, rounds
    printf "  CPU: tmsTest %.3f s, tail and logger %.3f s: %.2f x; records of the module'"'"'s %d lines: tmsTest %d, tail and logger %d\n", median(all["noisy", "cpu_s"]),
      median(all["noisy", "tail_logger_cpu_s"]), median(all["noisy", "cpu_x_tail"]), median(all["noisy", "lines"]),
      median(all["noisy", "records"]), median(all["noisy", "tail_records"])
  }

  printf "\nTargets\n"
  if ("tmsTest" in seen) {
    ok = median(all["tmsTest", "lost"]) == 0 && median(all["tmsTest", "dup"]) == 0 && median(all["tmsTest", "ooo"]) == 0
    printf "  all %d records, in order                       %s\n", lines, verdict(ok)
    if ("loop" in seen) {
      v = median(all["tmsTest", "rate_x"]); printf "  records/s >= 0.9 x loop          %6.2f x        %s\n", v, verdict(v >= 0.9)
      v = median(all["tmsTest", "cpu_x"]); printf "  CPU/100k <= 1.2 x loop           %6.2f x        %s\n", v, verdict(v <= 1.2)
    }
    if ("records" in seen) {
      v = median(all["tmsTest", "vs_records_rate"]); printf "    (records/s vs the loop over the same record texts %.2f x, CPU %.2f x)\n", v, median(all["tmsTest", "vs_records_cpu"])
    }
    if ("logger" in seen) {
      v = median(all["tmsTest", "vs_logger_rate"]); printf "  records/s >= logger              %6.2f x        %s\n", v, verdict(v >= 1)
      v = median(all["tmsTest", "vs_logger_rss"]); printf "  peak RSS <= logger               %6.2f x        %s\n", v, verdict(v <= 1)
    }
    if ("tail" in seen) {
      v = median(all["tmsTest", "vs_tail_rate"]); printf "  records/s >= tail -F | logger    %6.2f x        %s\n", v, verdict(v >= 1)
    }
    v = median(all["tmsTest", "first_s"]); printf "  first record within 1.1 s        %6.3f s        %s\n", v, verdict(v <= 1.1)
  }
  if ("modules" in seen) {
    ok = median(all["modules", "lost"]) == 0 && median(all["modules", "ooo"]) == 0 && median(all["modules", "dup"]) == 0
    v = median(all["modules", "last_s"])
    printf "  %d modules: all, in order, within 3 cycles (3.3 s)  %6.3f s  %s\n", modules, v, verdict(ok && v <= 3.3)
    v = median(all["modules", "rss_kib"]); printf "  %d modules: peak RSS <= 8 MiB    %6d KiB      %s\n", modules, v, verdict(v <= 8192)
  }
  if ("quiet" in seen) {
    v = median(all["quiet", "calls_per_module_s"])
    printf "  quiet: <= 1.3 system calls per module and second   %.3f  %s\n", v, verdict(v <= 1.3)
    v = median(all["quiet", "cpu_pct"]); printf "  quiet: CPU < 0.5%% of one core     %6.4f %%       %s\n", v, verdict(v < 0.5)
    v = median(all["quiet", "rss_kib"]); printf "  quiet: peak RSS <= 8 MiB         %6d KiB      %s\n", v, verdict(v <= 8192)
  }
  if ("latency" in seen) {
    v = median(all["latency", "median_ms"]); printf "  latency: median <= 2 ms          %6.2f ms       %s\n", v, verdict(v <= 2)
    v = median(all["latency", "p99_ms"]); printf "  latency: 99th percentile <= 20 ms %5.2f ms       %s\n", v, verdict(v <= 20)
    n = split(all["latency", "worse_median"], w, " "); worse = 0; for (i = 1; i <= n; ++i) worse += w[i]
    n2 = split(all["latency", "worse_p99"], w2, " "); worse2 = 0; for (i = 1; i <= n2; ++i) worse2 += w2[i]
    printf "  latency: no worse than tail -F | logger in the same round: median worse in %d of %d rounds, 99th percentile in %d of %d\n", worse, n, worse2, n2
    v = median(all["latency", "created_max_ms"]); printf "  file created after start: first record within 20 ms  %.2f ms  %s\n", v, verdict(v <= 20)
  }
  if ("steady" in seen) {
    v = median(all["steady", "cpu_x_tail"]); printf "  steady: CPU <= tail + logger     %6.2f x        %s\n", v, verdict(v <= 1)
  }
  if ("noisy" in seen) {
    ok = median(all["noisy", "records"]) == median(all["noisy", "lines"])
    v = median(all["noisy", "cpu_x_tail"]); printf "  noisy neighbour: CPU <= tail + logger, every line  %6.2f x  %s\n", v, verdict(ok && v <= 1)
  }
  printf "\nEvery round: %s\n", results
}' results="$results" "$results"
