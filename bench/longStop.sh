#!/usr/bin/env bash
# Start-up after a long stop: each program given is started with its positions kept
# (TMS_STATE_FILE) 1, 90 and 3650 nights after its stop, on a faked clock (faketime), next to a
# private rsyslogd (scripts/withPrivateSyslog.sh).  While it was down its module wrote the rest
# of its last night's file, a file the next night and one tonight (one line each).  For every
# program and distance, side by side in one run, rounds interleaved: the time from the start to
# the module's "valid: 1" line (ready), to the "opening:" line of tonight's file (caught up: the
# night walk is over), the CPU time of the whole run (from the start to a SIGTERM once tonight's
# line has arrived, by wait4), and the lines that arrived of the 3 written while down.
# Medians over the rounds.  Needs root (namespaces) and the faketime package.
#
#   bench/longStop.sh [-r ROUNDS] [-n NIGHTS...] PROGRAM...
#   defaults: 5 rounds, nights "1 90 3650"; e.g.
#   bench/longStop.sh build/tmsTest /tmp/old/build/tmsTest
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5
nights="1 90 3650"
while getopts "r:n:h" option; do
  case $option in
    r) rounds=$OPTARG ;;
    n) nights=$OPTARG ;;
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
  exec scripts/withPrivateSyslog.sh "$0" -r "$rounds" -n "$nights" "${programs[@]}"
fi

library=
for candidate in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  if [ -r "$candidate" ]; then
    library=$candidate
    break
  fi
done
if [ -z "$library" ]; then
  echo "libfaketime not found (package faketime)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/tms-longstop.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$work" "$TMS_SYSLOG_DIR/local3.log" "$library" "$rounds" "$nights" "$@" <<'PY'
import datetime, os, signal, statistics, subprocess, sys, time

work, records, library, rounds, nights = sys.argv[1:6]
programs = sys.argv[6:]
rounds = int(rounds)
nights = [int(n) for n in nights.split()]
stopped = datetime.date(2005, 7, 20)  # the night of the first run


def line(text):
    return "12:00:00.000 [Info] %s\n" % text


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


def start(binary, module, state, clock, out):
    env = dict(os.environ, TMS_STATE_FILE=state, HOST="ws-longstop", TZ="UTC",
               LD_PRELOAD=library, FAKETIME="@" + clock)
    return subprocess.Popen([binary, module], env=env, stdout=open(out, "w"),
                            stderr=open(out + ".err", "w"))


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.002)
    return False


def has(path, text):
    try:
        with open(path) as f:
            return text in f.read()
    except FileNotFoundError:
        return False


def arrived(name, texts):
    try:
        with open(records, errors="replace") as f:
            found = [l for l in f if (" %s %s " % (name, name)) in l]
    except FileNotFoundError:  # the daemon writes it at its first record
        return 0
    return sum(1 for t in texts if any(l.rstrip("\n").endswith(" " + t) for l in found))


def run(binary, down, name):
    directory = os.path.join(work, name)
    os.makedirs(directory)
    module, state, out = os.path.join(directory, name), os.path.join(directory, "state"), \
        os.path.join(directory, "out")
    first = "%s.%s" % (module, stopped.isoformat())
    append(first, line("old"))
    # The first run, stopped after it sent a line: the state file holds its position.
    p = start(binary, module, state, "2005-07-21 11:00:00", out + ".first")
    assert wait_for(lambda: has(out + ".first", "valid: 1"), 20), name
    append(first, line("sent"))
    assert wait_for(lambda: arrived(name, ["sent"]) == 1, 20), name
    assert wait_for(lambda: has(state, "\nfile "), 20), name
    p.send_signal(signal.SIGTERM)
    p.wait()
    # While down: the rest of that night's file, the next night's file, tonight's file.
    tonight = stopped + datetime.timedelta(days=down)
    texts = ["rest", "next night", "tonight"]
    append(first, line("rest"))
    append("%s.%s" % (module, (stopped + datetime.timedelta(days=1)).isoformat()),
           line("next night"))
    tonightFile = "%s.%s" % (module, tonight.isoformat())
    append(tonightFile, line("tonight"))
    clock = (tonight + datetime.timedelta(days=1)).isoformat() + " 11:00:00"
    began = time.monotonic()
    p = start(binary, module, state, clock, out)
    wait_for(lambda: has(out, "valid: 1"), 60)
    ready = time.monotonic() - began
    wait_for(lambda: has(out, "opening: " + tonightFile + "\n"), 60)
    caught = time.monotonic() - began
    wait_for(lambda: arrived(name, ["tonight"]) == 1, 20)
    time.sleep(0.5)  # lines sent late show too
    p.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(p.pid, 0)
    cpu = usage.ru_utime + usage.ru_stime
    return ready * 1000, caught * 1000, cpu * 1000, arrived(name, texts)


results = {}
count = 0
for r in range(rounds):
    for down in nights:
        order = programs if r % 2 == 0 else list(reversed(programs))
        for binary in order:
            count += 1
            results.setdefault((down, binary), []).append(run(binary, down, "m%d" % count))

print("%d rounds, medians; lines: arrived of 3 written while down (worst round)" % rounds)
print("%-7s %-42s %10s %13s %9s %6s" % ("nights", "program", "ready ms", "caught up ms",
                                        "CPU ms", "lines"))
for down in nights:
    for binary in programs:
        runs = results[(down, binary)]
        print("%-7d %-42s %10.1f %13.1f %9.1f %6d" % (
            down, binary, statistics.median(x[0] for x in runs),
            statistics.median(x[1] for x in runs), statistics.median(x[2] for x in runs),
            min(x[3] for x in runs)))
PY
