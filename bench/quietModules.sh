#!/usr/bin/env bash
# Quiet modules: each program given follows M modules whose files do not change, all opened in
# the same second, side by side in one run (programs one after the other, rounds interleaved),
# next to a private rsyslogd (scripts/withPrivateSyslog.sh).  For each: the system calls of
# the process (strace -f -tt, attached as soon as every module is open) per module per second
# over S seconds and in the busiest whole second of them (with the rounds it held), the ratio
# of the two; then, with no trace attached, the CPU share over S seconds (utime + stime from
# /proc) and the peak resident memory (VmHWM).  Medians over the rounds.  Needs root
# (namespaces) and strace.
#
#   bench/quietModules.sh [-r ROUNDS] [-m MODULES] [-s SECONDS] PROGRAM...
#   defaults: 1 round, 200 modules, 30 s; e.g.
#   bench/quietModules.sh -m 2000 /tmp/oldsrc/build/tmsTest build/tmsTest
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=1
modules=200
seconds=30
while getopts "r:m:s:h" option; do
  case $option in
    r) rounds=$OPTARG ;;
    m) modules=$OPTARG ;;
    s) seconds=$OPTARG ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  sed -n '2,13p' "$0"
  exit 2
fi
if [ -z "${TMS_SYSLOG_DIR:-}" ]; then
  programs=()
  for program in "$@"; do programs+=("$(readlink -f "$program")"); done
  exec scripts/withPrivateSyslog.sh "$0" -r "$rounds" -m "$modules" -s "$seconds" "${programs[@]}"
fi
ulimit -n $((modules + 1024))

work=$(mktemp -d /tmp/tms-quiet.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$work" "$rounds" "$modules" "$seconds" "$@" <<'PY'
import collections, datetime, os, re, signal, statistics, subprocess, sys, time

work, rounds, modules, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
programs = sys.argv[5:]
night = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=12)).date()
ticks = os.sysconf("SC_CLK_TCK")


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return False


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


# strace -f -tt: "PID HH:MM:SS.ffffff name(args) = result"; resumed halves are not new calls.
call = re.compile(r"^\d+\s+(\d\d:\d\d:\d\d)\.\d+\s+([a-z_0-9]+)\(")


waits = ("poll", "ppoll", "clock_nanosleep", "nanosleep")


# The calls of each whole second, and the rounds (waits) of the busiest one: a second that holds
# two rounds, on a machine that delays one, shows twice the reads.
def calls_per_second(trace):
    per, rounds = collections.Counter(), collections.Counter()
    with open(trace) as f:
        for line in f:
            m = call.match(line)
            if m:
                per[m.group(1)] += 1
                rounds[m.group(1)] += m.group(2) in waits
    whole = sorted(per)[1:-1]  # the first and the last second are cut by the attach and detach
    busiest = max(whole, key=lambda s: per[s])
    return [per[s] for s in whole], rounds[busiest]


def run(binary, name):
    directory = os.path.join(work, name)
    os.makedirs(directory)
    bases = []
    for m in range(modules):
        base = os.path.join(directory, "m%04d" % m)
        with open("%s.%s" % (base, night.isoformat()), "w") as f:
            f.write("07:59:59.000 [Info] written before the start\n")
        bases.append(base)
    out = os.path.join(directory, "out")
    env = dict(os.environ, HOST="bench", TMS_STATE_FILE=os.path.join(directory, "state"))
    program = subprocess.Popen([binary] + bases, env=env, stdout=open(out, "w"),
                               stderr=subprocess.STDOUT)
    try:
        opened = wait_for(lambda: open(out).read().count(" valid: 1") == modules, 120)
        if not opened:
            sys.exit("%s did not open its modules" % binary)
        trace = os.path.join(work, name + ".trace")  # outside the modules' directory
        strace = subprocess.Popen(["strace", "-f", "-tt", "-o", trace, "-p", str(program.pid)],
                                  stderr=subprocess.DEVNULL)
        time.sleep(seconds + 1)
        strace.send_signal(signal.SIGINT)
        strace.wait()
        per, busiest_rounds = calls_per_second(trace)
        cpu0 = cpu_seconds(program.pid)
        time.sleep(seconds)
        cpu = cpu_seconds(program.pid) - cpu0
        peak = peak_kib(program.pid)
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait()
    average = sum(per) / len(per) / modules
    busiest = max(per) / modules
    return {"calls/module/s": average, "busiest s": busiest, "busiest/avg": busiest / average,
            "rounds in it": busiest_rounds,
            "cpu %": 100 * cpu / seconds, "peak KiB": peak}


results = collections.defaultdict(list)
for r in range(rounds):
    for i, binary in enumerate(programs):
        results[i].append(run(binary, "r%d-p%d" % (r, i)))

print("%d quiet modules, %d s, median of %d round(s)" % (modules, seconds, rounds))
keys = ["calls/module/s", "busiest s", "busiest/avg", "rounds in it", "cpu %", "peak KiB"]
print("| program | " + " | ".join(keys) + " |")
print("| --- |" + " --- |" * len(keys))
for i, binary in enumerate(programs):
    row = [statistics.median(r[k] for r in results[i]) for k in keys]
    print("| %s | %s |" % (binary, " | ".join(
        ("%.0f" if k in ("peak KiB", "rounds in it") else "%.3f") % v for k, v in zip(keys, row))))
if len(programs) > 1:
    first = [statistics.median(r["calls/module/s"] for r in results[0])]
    for i in range(1, len(programs)):
        ratio = statistics.median(r["calls/module/s"] for r in results[i]) / first[0]
        print("calls per module per second, %s / %s: %.3f" % (programs[i], programs[0], ratio))
PY
