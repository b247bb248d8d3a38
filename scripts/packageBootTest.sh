#!/usr/bin/env bash
# The package on booted Debian systems, as an operator meets it.  For each release, two
# throw-away roots (made with mmdebstrap) are booted one after the other with their own service
# manager in systemd-nspawn, without network:
#
# - a workstation with rsyslog, rsyslog-relp and logrotate.  The package is installed and set up
#   with the README's own commands (its "local" block, the drop-in that gives the service the
#   modules' group); three modules are followed: one readable by all, one through that group,
#   one that the service may not read.  Checked: the unit's readiness and status line, the
#   records in /var/log/tmstest/local3.log and their modes, the warning that names the
#   unreadable module, kept positions across stop, start, restart and a reinstall while a module
#   writes, a watchdog that never fires, an administrator of the group adm reading the records.
#   Then the same root is its own central host: the README's "central" and "relay" blocks,
#   the central name pointing to the loopback address, and later its "pair" block, both names
#   pointing there.  A module writes a line of each of the ten priority words with a
#   workstation name longer than 15 characters, and each is looked for, once and at its
#   priority, in the records file and in the central file (the pair: once from each relay),
#   raw and through tmsRecords.  Then the second day and after: while one module writes
#   without pause and another a line a second, the installed logrotate entry is run twice
#   (so each records file has a plain .1 and a gzipped .2.gz), and tmsRecords --since from
#   before the rotations must give every line once, --night the night whole; the module that
#   stops writing is then named silent by tmsRecords --silent (exit 3) and by the shipped
#   tmstest-silence.service in its text file, whose last-heard time for it stays while the
#   other's moves.  Last, what a purge leaves.
# - a system without rsyslog (journald's own /dev/log), set up with the README's "journal"
#   block: the ten priority words are looked for in the journal, each once at its priority,
#   and through the README's reading command.
#
# One root relaying to itself rather than two roots on a network: what is tried here is the
# snippets as the package installs them and the README's commands, which see the same daemon,
# ruleset and RELP connection either way; the network between hosts, its outages and the pair's
# failover are the subject of tests/ops/multiHostRelayTest.cpp (network namespaces), and one
# boot per root keeps the run short.
#
# Each container is stopped and its root deleted at the end, whatever happened.  The roots are
# cached as tarballs in TMS_ROOT_CACHE (default /var/tmp/tmstest-package-test) for a day; their
# key holds the host's C and C++ runtime versions, as the package is built against them.
#
# Usage: scripts/packageBootTest.sh PACKAGE [RELEASE...]    (scripts/packageTest.sh runs it)
#   RELEASE: Debian code names; default TMS_BOOT_RELEASES, else "bookworm trixie".
# Needs root and the package registry (for the roots and the tools, when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
one_root=()
if [ "${1:-}" = --root ]; then # one root alone: --root RELEASE SETUP (the loop below runs each so)
  one_root=("$2" "$3")
  shift 3
fi
deb=$(realpath "$1")
shift
releases=("$@")
[ ${#releases[@]} -gt 0 ] || read -ra releases <<<"${TMS_BOOT_RELEASES:-bookworm trixie}"

. scripts/needPackages.sh
need_packages mmdebstrap:mmdebstrap systemd-nspawn:systemd-container nsenter:util-linux

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "   ok: $*"; }
# Runs cond (a shell command line) every 0.2 s until it holds, for at most seconds; false then.
wait_until() {
  local seconds=$1 cond=$2 tries
  for ((tries = seconds * 5; tries > 0; tries--)); do
    eval "$cond" && return 0
    sleep 0.2
  done
  return 1
}

# -- the README's commands ----------------------------------------------------------------------
# The lines of the first ```LANG block after the line that contains TEXT.
readme_block() {
  awk -v text="$1" -v lang="$2" 'found == 0 && index($0, text) { found = 1; next }
    found == 1 && $0 == "```" lang { found = 2; next }
    found == 2 && $0 == "```" { exit }
    found == 2 { print }' README.md
}
# The commands of the path NAME: the ```sh block right after the line <!-- commands: NAME -->,
# one command a line (a line ending in a backslash joined with the next), comments dropped.
readme_commands() {
  awk -v mark="<!-- commands: $1 -->" '$0 == mark { found = 1; next }
    found == 1 && $0 == "```sh" { found = 2; next }
    found == 1 { exit }
    found == 2 && $0 == "```" { exit }
    found == 2 { line = line $0; if (sub(/\\$/, "", line)) next; print line; line = "" }' README.md |
    sed 's/ *#.*$//; s/  */ /g; /^$/d'
}
# A path's commands that set something up; those that only read (journalctl, tmsRecords) are
# run by the checks, once there is something to read.
setup_commands() { readme_commands "$1" | grep -v '^\(journalctl\|tmsRecords\)\b' || true; }
read_commands() { readme_commands "$1" | grep '^\(journalctl\|tmsRecords\)\b' || true; }
for path in local relay central pair journal; do
  [ -n "$(readme_commands "$path")" ] || fail "README.md has no commands for the path '$path'"
done
drop_in=$(readme_block 'give the service the group that owns them with' ini)
grep -q '^SupplementaryGroups=tmslogs$' <<<"$drop_in" ||
  fail "README.md's drop-in gives no group tmslogs: $drop_in"
reinstall_command=$(grep -m1 '^apt-get install --reinstall \.\./tmstest_' README.md | sed 's/ *#.*$//') ||
  fail "README.md says not how to reinstall the package"
grep -q '"/data/logs/ccd /data/logs/motor"' <<<"$(setup_commands local)" ||
  fail "README.md's local path lists no modules \"/data/logs/ccd /data/logs/motor\""
grep -q 'target="central\.example"' <<<"$(setup_commands relay)" ||
  fail "README.md's relay path names no central host central.example"
grep -q 'target="central1\.example".*target="central2\.example"' <<<"$(setup_commands pair)" ||
  fail "README.md's pair path names not central1.example and central2.example"

# The ten priority words as records carry them, the word a module writes for each (any word
# that is none of the nine gives Unknown), its syslog level by name and number, and the number
# tmsRecords gives it.
words=(Emergency Alert Critical Error Warning Notice Info Debug Heartbeat Unknown)
written=(Emergency Alert Critical Error Warning Notice Info Debug Heartbeat Trace)
levels=(emerg alert crit err warning notice info debug debug debug)
severities=(0 1 2 3 4 5 6 7 7 7)
# The workstation of these records: longer than 15 characters, its end telling it apart.
long_host=detector-station-north-12

# -- one root, booted ---------------------------------------------------------------------------
# run_root RELEASE SETUP: makes (or takes from the cache) the root, boots it, runs the checks of
# SETUP (rsyslog or journal) in it, and stops and deletes it.  Runs in a subshell of its own.
run_root() (
  release=$1 setup=$2
  case $setup in
    rsyslog) root_packages=systemd-sysv,rsyslog,rsyslog-relp,logrotate,passwd ;;
    journal) root_packages=systemd-sysv,logrotate,passwd ;;
  esac
  cache=${TMS_ROOT_CACHE:-/var/tmp/tmstest-package-test}
  key=$({ echo "$release $root_packages"; dpkg-query -W -f='${Version}\n' libc6 libstdc++6; } |
    sha256sum | cut -c1-16)
  tarball=$cache/root-$release-$setup-$key.tar
  mkdir -p "$cache"
  if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
    echo "== making a $release root with $root_packages (mmdebstrap)"
    rm -f "$cache/root-$release-$setup-"*.tar "$cache/root-$release-$setup-"*.tar.part
    mmdebstrap --quiet --variant=apt --format=tar --include="$root_packages" "$release" \
      "$tarball.part"
    mv "$tarball.part" "$tarball"
  else
    echo "== the $release root from $tarball"
  fi

  work=$(mktemp -d /var/tmp/tms-boot.XXXXXX)
  root=$work/root
  nspawn_pid=
  init_pid=
  deferred=$work/deferred
  cleanup() {
    local status=$?
    if [ "$status" != 0 ] && [ -n "$init_pid" ] && kill -0 "$init_pid" 2>/dev/null; then
      echo "-- journalctl -u tmstest in the container, last lines:" >&2
      box journalctl --no-pager -u tmstest -n 30 >&2 || true
    fi
    if [ "$status" != 0 ] && [ -n "${TMS_BOOT_HOLD:-}" ]; then
      echo "-- held for a look: nsenter -t $init_pid -a; touch $work/go to go on" >&2
      while [ ! -e "$work/go" ]; do sleep 1; done
    fi
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
      # SIGTERM: nspawn asks the container's service manager to shut down.
      kill -TERM "$nspawn_pid" 2>/dev/null || true
      for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
      if kill -0 "$nspawn_pid" 2>/dev/null; then
        echo "the container did not shut down: killed" >&2
        [ -z "$init_pid" ] || kill -KILL "$init_pid" 2>/dev/null || true
        kill -KILL "$nspawn_pid" 2>/dev/null || true
      fi
      wait "$nspawn_pid" 2>/dev/null || true
    fi
    if [ "$status" != 0 ] && [ -f "$work/boot.log" ]; then
      echo "-- the container's console, last lines:" >&2
      tail -20 "$work/boot.log" >&2
    fi
    rm -rf --one-file-system "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  mkdir "$root"
  tar -C "$root" --numeric-owner -xpf "$tarball"

  in_root() { chroot "$root" "$@"; }
  echo tmsbox >"$root/etc/hostname"
  test_dir=/srv/tmstest-test # in the booted root, whose /tmp is its own
  mkdir -p "$root$test_dir/source"
  cp "$deb" "$root$test_dir/"
  # append.sh BASE TEXT FIRST LAST [PAUSE]: appends "HH:MM:SS.000 [Info] TEXT N" for N from
  # FIRST to LAST to the module's file of the current night, as a module does; LAST "-": until
  # the file BASE.stop exists, noting the last N in BASE.last.
  cat >"$root$test_dir/append.sh" <<'SCRIPT'
#!/bin/sh
base=$1 text=$2 n=$3 last=$4 pause=${5:-0}
while if [ "$last" = - ]; then [ ! -e "$base.stop" ]; else [ "$n" -le "$last" ]; fi; do
  night=$(date -u -d '12 hours ago' +%F)
  printf '%s [Info] %s %d\n' "$(date -u +%H:%M:%S.000)" "$text" "$n" >>"$base.$night"
  [ "$last" = - ] && echo "$n" >"$base.last"
  n=$((n + 1))
  [ "$pause" = 0 ] || sleep "$pause"
done
SCRIPT
  # priorities.sh BASE TAG WORD...: one line "HH:MM:SS.000 [WORD] ten-TAG WORD" a word.
  cat >"$root$test_dir/priorities.sh" <<'SCRIPT'
#!/bin/sh
base=$1 tag=$2
shift 2
for word; do
  printf '%s [%s] ten-%s %s\n' "$(date -u +%H:%M:%S.000)" "$word" "$tag" "$word" \
    >>"$base.$(date -u -d '12 hours ago' +%F)"
done
SCRIPT
  chmod 0755 "$root$test_dir/append.sh" "$root$test_dir/priorities.sh"
  "prepare_$setup"

  echo "== booting the $release root (systemd-nspawn -b)"
  systemd-nspawn -D "$root" -b --register=no --keep-unit --private-network -M tmsbox \
    </dev/null >"$work/boot.log" 2>&1 &
  nspawn_pid=$!
  container_init() { # the service manager that nspawn started, a child of nspawn's
    local child
    for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
      [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && echo "$child"
    done
    return 0
  }
  wait_until 30 '[ -n "$(container_init)" ]' || fail "systemd-nspawn started no service manager"
  init_pid=$(container_init)
  wait_until 60 'box systemctl is-system-running >/dev/null 2>&1 ||
    [ "$(box systemctl is-system-running 2>/dev/null)" = degraded ]' ||
    fail "the system did not finish booting: $(box systemctl is-system-running 2>&1)"
  state=$(box systemctl is-system-running || true)
  [ "$state" = running ] ||
    echo "   (the system is $state: $(box systemctl --failed --no-legend --plain | awk '{print $1}'))"
  ok "booted $(box sh -c '. /etc/os-release; echo "$PRETTY_NAME"') (init PID $init_pid on this host), system $state"

  # The night changes at 12:00 UTC: a run that would straddle it (the module files are named
  # after the night) waits until it has passed.
  into_day=$(($(date -u +%s) % 86400))
  if ((into_day > 43200 - 240 && into_day < 43200 + 5)); then
    echo "   (waiting $((43200 + 5 - into_day)) s for the night to change at 12:00 UTC first)"
    sleep $((43200 + 5 - into_day))
  fi
  night=$(date -u -d '12 hours ago' +%F)

  "checks_$setup"
  if [ -s "$deferred" ]; then
    echo "FAIL: checks that failed above, each said where it failed:" >&2
    sed 's/^/  /' "$deferred" >&2
    exit 1
  fi
)

box() { # a command in the booted system, as root
  nsenter -t "$init_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    SYSTEMD_PAGER= "$@"
}
journal() { box journalctl --no-pager -o cat "$@"; }
show() { box systemctl show -p "$1" --value tmstest; }
# A check whose failure does not stop the run: said at once, and the root fails at its end.
fail_later() {
  echo "   FAIL: $*" >&2
  echo "$*" >>"$deferred"
}
# run_commands PATH LOG: the path's set-up commands in the booted system, in the folder below
# the package's (the README installs ../tmstest_*.deb), as root, each said as it runs.
run_command() {
  echo "   # $1"
  box sh -c "cd $test_dir/source && DEBIAN_FRONTEND=noninteractive $1" </dev/null >"$work/command.log" 2>&1 ||
    { cat "$work/command.log"; fail "$1"; }
}
# apt-get install from the README, without its questions: the container has no network and no
# package lists, so what it would fetch must be there already.
unattended() { sed 's/^apt-get install /apt-get install -y -q /' <<<"$1"; }

# ten_lines MODULE TAG: the module writes a line of each priority word, TAG marking this batch.
ten_lines() { box sh -c "umask 022; exec $test_dir/priorities.sh /data/logs/$1 $2 ${written[*]}"; }
# expect_ten FILE TAG TIMES WHAT: every one of the batch's records is in FILE (a records file
# of the rsyslog snippets) TIMES times, at its level, with its word and the whole workstation,
# and no other line has its text.  Waits for the last one first.
expect_ten() {
  local file=$1 tag=$2 times=$3 what=$4 i line_pattern all at_level wrong=
  wait_until 30 '[ "$(grep -c " ten-$tag ${written[9]}\$" "$root$file" 2>/dev/null)" -ge "$times" ]' ||
    true # the last one missing: the list below says which are
  sleep 1 # for any copy behind it
  for i in "${!words[@]}"; do
    line_pattern="^[0-9T:.+-]+ tmsbox local3\\.${levels[i]} tmsTest(\\[[0-9]+\\])?: QELLog:[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9:]{8} ${words[i]} $long_host ccd ccd ten-$tag ${written[i]}\$"
    all=$(grep -c " ten-$tag ${written[i]}\$" "$root$file" 2>/dev/null || true)
    at_level=$(grep -cE "$line_pattern" "$root$file" 2>/dev/null || true)
    [ "$all/$at_level" = "$times/$times" ] || wrong+=" ${words[i]}: ${all:-0} lines, ${at_level:-0} at local3.${levels[i]};"
  done
  [ -z "$wrong" ] || {
    grep " ten-$tag " "$root$file" >&2 || true
    fail "$what, batch $tag, wanted each $times time(s) at its level with workstation $long_host:$wrong"
  }
  ok "$what: each of the ten words $times time(s), at its level, workstation $long_host whole (raw)"
}
# expect_ten_read OUTPUT TAG TIMES WHAT: tmsRecords --json output holds each of the batch's
# records TIMES times with its word, number, label, component and text; then the workstation
# whole, a check that does not stop the run.
expect_ten_read() {
  local output=$1 tag=$2 times=$3 what=$4 i fields found whole
  for i in "${!words[@]}"; do
    fields="\"priority\":\"${words[i]}\",\"priorityNumber\":$i,\"workstation\":\"[^\"]*\",\"label\":\"ccd\",\"component\":\"ccd\",\"text\":\"ten-$tag ${written[i]}\"}"
    found=$(grep -c "$fields\$" <<<"$output" || true)
    [ "$found" = "$times" ] || {
      grep "ten-$tag" <<<"$output" >&2 || true
      fail "$what: ${words[i]} of batch $tag $found times, wanted $times"
    }
  done
  ok "$what: each of the ten words $times time(s), with its priority and number"
  whole=$(grep -c "\"workstation\":\"$long_host\",.*\"text\":\"ten-$tag " <<<"$output" || true)
  if [ "$whole" = $((10 * times)) ]; then
    ok "$what: the workstation whole, $long_host"
  else
    fail_later "$what: $whole of $((10 * times)) records show the workstation $long_host whole; it shows: $(grep -o '"workstation":"[^"]*"' <<<"$output" | sort | uniq -c | tr '\n' ' ')"
  fi
}

# == the workstation with rsyslog ==============================================================
prepare_rsyslog() { # what the operator and the modules bring, before the boot
  in_root groupadd tmslogs
  in_root useradd -M -G tmslogs modwriter # writes the module logs
  in_root useradd -m -G adm opadmin       # an administrator: reads the records
  in_root useradd -M outsider             # neither
  mkdir -p "$root/data/logs"
  chmod 0755 "$root/data" "$root/data/logs"
  chown "$(in_root id -u modwriter):$(in_root id -g modwriter)" "$root/data/logs"
  # The central hosts of the README's relay and pair paths: this very system.
  printf '127.0.0.1 central.example central1.example central2.example\n' >>"$root/etc/hosts"
}

checks_rsyslog() {
  records=$root/var/log/tmstest/local3.log
  rsyslog_uid=$(box awk '/^Uid:/ {print $2}' "/proc/$(box systemctl show -p MainPID --value rsyslog)/status")
  echo "   (rsyslog $(box systemctl is-active rsyslog), rsyslogd runs as uid $rsyslog_uid, as Debian's rsyslog.conf leaves it)"
  # How often each text of the module's lines "<text> N" is in the records file: "COUNT N" lines.
  counts() {
    sed -n "s/.* $1 $1 $2 \([0-9]*\)\$/\1/p" "$records" 2>/dev/null | sort -n | uniq -c
  }
  # The module lines TEXT FIRST..LAST are in the records file, each once (waits for them first).
  expect_records() {
    local module=$1 text=$2 first=$3 last=$4 what=$5 want
    want=$(seq "$first" "$last" | awk '{print "1 " $1}')
    wait_until 30 '[ "$(counts "$module" "$text" | awk "{print \$1, \$2}")" = "$want" ]' || {
      echo "records of $module '$text' $first..$last (count, number):" >&2
      counts "$module" "$text" | awk '$1 != 1' | head -20 >&2
      diff <(echo "$want") <(counts "$module" "$text" | awk '{print $1, $2}') | head -20 >&2
      fail "$what"
    }
    ok "$what"
  }
  writer() { # writer MODULE UMASK ARGS...: append.sh as the module's user, with its umask
    local module=$1 mask=$2
    shift 2
    box runuser -u modwriter -g tmslogs -- sh -c "umask $mask; exec $test_dir/append.sh /data/logs/$module $*"
  }
  admin() { box runuser -u opadmin -- "$@"; }

  echo "== the local file, as the README's path for it says"
  local command modules="/data/logs/ccd /data/logs/motor /data/logs/shutter"
  while IFS= read -r command <&3; do
    case $command in
      "apt-get install ../tmstest_"*)
        run_command "$(unattended "$command")"
        [ "$(box systemctl is-enabled tmstest)" = enabled ] || fail "the unit is not enabled"
        active=$(box systemctl is-active tmstest || true)
        [ "$active" = inactive ] || fail "with no module listed the unit is $active, not inactive"
        ok "installed; the unit is enabled and, with no module listed, inactive (not failed)"
        ;;
      "sed -i 's|^TMS_MODULES="*)
        [ "$(box systemctl is-active rsyslog)" = active ] || fail "rsyslog is not active after the snippet"
        box test -f /etc/rsyslog.d/30-tmsTest.conf || fail "no /etc/rsyslog.d/30-tmsTest.conf"
        ok "30-tmsTest.conf in /etc/rsyslog.d, rsyslogd -N1 passed, rsyslog restarted"
        # The modules' logs before the service follows them: lines it must not send (a first
        # start begins at the end of each file), except for the module it cannot read, which
        # it reads from the start once it can.
        writer ccd 022 before 1 1
        writer motor 027 before 1 1
        writer shutter 077 before 1 1
        box ls -l /data/logs | sed 's/^/   /'
        echo "   (the modules' group for the service: systemctl edit tmstest, as the README says)"
        printf '%s\n' "$drop_in" >"$root$test_dir/override.conf"
        # The editor: the drop-in over the temporary copy, the last argument (newer releases
        # give a line to start at before it).
        printf '#!/bin/sh\nfor last; do :; done\nexec cp %s/override.conf "$last"\n' "$test_dir" \
          >"$root$test_dir/editor.sh"
        chmod 0755 "$root$test_dir/editor.sh"
        # systemctl edit wants a terminal (script gives it one) and edits a temporary copy.
        box script -qec "SYSTEMD_EDITOR=$test_dir/editor.sh systemctl edit tmstest" \
          /dev/null >"$work/edit.log" 2>&1 || { cat "$work/edit.log"; fail "systemctl edit tmstest"; }
        [ "$(show SupplementaryGroups)" = tmslogs ] ||
          fail "the drop-in did not take: SupplementaryGroups=$(show SupplementaryGroups)"
        ok "SupplementaryGroups=tmslogs in effect"
        # The README's two modules, and a third one the service may not read.
        run_command "${command/\"\/data\/logs\/ccd \/data\/logs\/motor\"/\"$modules\"}"
        ;;
      *) run_command "$command" ;;
    esac
  done 3<<<"$(setup_commands local)"

  # Type=notify: systemctl start returns once the program has said READY=1, which it says once
  # every module has been tried; a program that never said it would fail the start after its
  # time-out, and one that is not of that type would be active at once.
  [ "$(show Type)" = notify ] || fail "the unit is of Type=$(show Type)"
  [ "$(show ActiveState)/$(show SubState)" = active/running ] ||
    fail "after the start the unit is $(show ActiveState)/$(show SubState)"
  [ "$(show NotifyAccess)" = main ] || fail "NotifyAccess=$(show NotifyAccess)"
  [ "$(show WatchdogUSec)" = 30s ] || fail "WatchdogUSec=$(show WatchdogUSec)"
  ok "Type=notify, NotifyAccess=main, WatchdogUSec=30s: active/running once the start returned"
  # The program writes its ' valid: ' lines before it says READY=1, the manager its 'Started'
  # line after: in the journal every module's line comes first.
  journal -u tmstest | awk '/ valid: / { valid++; last = NR } /^Started tmstest\.service/ { started = NR }
    END { exit !(valid == 3 && started > last) }' ||
    fail "the journal has not every module's ' valid: ' line before 'Started': $(journal -u tmstest)"
  ok "each module's ' valid: ' line is in the journal before the manager's 'Started tmstest.service'"
  status_pattern='^2 modules followed, 0 missing, 1 unreadable, [0-9]+ records? sent$'
  wait_until 15 '[[ "$(show StatusText)" =~ $status_pattern ]]' ||
    fail "status text '$(show StatusText)', wanted /$status_pattern/"
  ok "status text: $(show StatusText)"
  reason="tmsTest: cannot open /data/logs/shutter.$night: Permission denied; the module is not followed"
  wait_until 10 'grep -qxF "$reason" <<<"$(journal -u tmstest -p warning..warning)"' || {
    journal -u tmstest | tail -20 >&2
    fail "journalctl -p warning -u tmstest has no '$reason'"
  }
  # It alone among the program's own lines: a first start without saved positions is a
  # notice, not a warning.
  warnings=$(journal -u tmstest _TRANSPORT=stdout -p warning)
  [ "$warnings" = "$reason" ] || fail "journalctl -p warning -u tmstest _TRANSPORT=stdout has more: $warnings"
  grep -q '^tmsTest: no saved positions in /var/lib/tmstest/positions yet; ' \
    <<<"$(journal -u tmstest -p notice..notice)" ||
    fail "the first start's word on saved positions is not in the journal at priority notice"
  ok "journalctl -p warning -u tmstest _TRANSPORT=stdout shows this alone, at priority warning: $reason"

  echo "== records in /var/log/tmstest/local3.log"
  writer ccd 022 line 1 20
  writer motor 027 line 1 20
  writer shutter 077 line 1 5
  expect_records ccd line 1 20 "the world-readable module's 20 lines, each once"
  expect_records motor line 1 20 "the group-readable module's 20 lines (SupplementaryGroups=tmslogs), each once"
  [ -z "$(counts ccd before)$(counts motor before)" ] ||
    fail "lines written before the first start were sent"
  ok "the lines written before the first start were not sent"
  [ -z "$(counts shutter line)" ] || fail "records of the unreadable module"
  ok "none of the unreadable module"
  sample=$(grep -m1 ' ccd ccd line 1$' "$records")
  sample_pattern='^[0-9T:.+-]+ tmsbox local3\.info tmsTest(\[[0-9]+\])?: QELLog:[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9:]{8} Info tmsbox ccd ccd line 1$'
  [[ $sample =~ $sample_pattern ]] || fail "a record line reads '$sample', wanted /$sample_pattern/"
  ok "a record line: $sample"
  grep -q 'QELLog:' "$root/var/log/syslog" 2>/dev/null && fail "records in /var/log/syslog too"
  ok "no record in /var/log/syslog"

  echo "== who reads the records"
  modes=$(box stat -c '%a %U %G %n' /var/log/tmstest /var/log/tmstest/local3.log)
  [ "$modes" = "750 root adm /var/log/tmstest
640 root adm /var/log/tmstest/local3.log" ] || fail "modes and owners: $modes"
  ok "$(tr '\n' ';' <<<"$modes" | sed 's/;$//; s/;/; /')"
  shown=$(admin cat /var/log/tmstest/local3.log) ||
    fail "opadmin (group adm) cannot read /var/log/tmstest/local3.log"
  grep -q ' ccd ccd line 20$' <<<"$shown" || fail "opadmin reads no 'line 20' of ccd: $shown"
  ok "opadmin (group adm) reads /var/log/tmstest/local3.log"
  shown=$(box runuser -u outsider -- tmsRecords /var/log/tmstest/local3.log 2>&1) &&
    fail "outsider (not in adm) can read /var/log/tmstest/local3.log: $shown"
  grep -q 'Permission denied' <<<"$shown" || fail "tmsRecords as outsider says: $shown"
  ok "outsider (not in adm): $shown"
  # The local path's reading commands, as an administrator.
  while IFS= read -r command <&3; do
    shown=$(admin sh -c "$command" 2>&1) || fail "$command as opadmin: $shown"
    case $command in
      tmsRecords*) grep -q 'tmsbox  *motor  *motor  *line 20$' <<<"$shown" ||
        fail "$command as opadmin shows no 'line 20' of motor: $shown" ;;
      journalctl*) shown=$(journal -u tmstest) # opadmin may not read the system journal
        grep -q '^started: version=' <<<"$shown" || fail "$command shows no 'started:' line" ;;
    esac
    ok "$command: as the README says"
  done 3<<<"$(read_commands local)"

  echo "== kept positions: stop, start, reinstall and restart while a module writes"
  rm -f "$root/data/logs/ccd.stop" "$root/data/logs/ccd.last"
  writer ccd 022 seq 1 - 0.05 &
  writer_pid=$!
  wait_until 10 '[ -s "$root/data/logs/ccd.last" ]' || fail "the writer did not start"
  sleep 2
  box systemctl stop tmstest
  [ "$(show ActiveState)" = inactive ] || fail "after systemctl stop the unit is $(show ActiveState)"
  [ "$(show ExecMainStatus)" = 0 ] || fail "the stop ended the program with status $(show ExecMainStatus)"
  ok "systemctl stop: inactive, exit status 0"
  sleep 2
  box systemctl start tmstest
  [ "$(show ActiveState)" = active ] || fail "after systemctl start the unit is $(show ActiveState)"
  ok "systemctl start: active"
  sleep 2
  invocation=$(show InvocationID)
  run_command "$(unattended "$reinstall_command")"
  [ "$(show ActiveState)" = active ] || fail "after the reinstall the unit is $(show ActiveState)"
  [ "$(show InvocationID)" != "$invocation" ] || fail "the reinstall did not restart the unit"
  grep -q '^Unpacking tmstest ' "$work/command.log" || fail "the reinstall unpacked nothing"
  ok "$reinstall_command: unpacked again, restarted, active"
  sleep 2
  box systemctl restart tmstest
  sleep 2
  touch "$root/data/logs/ccd.stop"
  wait "$writer_pid" || fail "the writer failed"
  last=$(cat "$root/data/logs/ccd.last")
  expect_records ccd seq 1 "$last" "all $last lines written meanwhile arrived, none lost, none twice"

  echo "== the unreadable module made readable"
  box runuser -u modwriter -- chmod 0644 "/data/logs/shutter.$night"
  followed="tmsTest: /data/logs/shutter.$night opened; the module is followed"
  wait_until 15 'grep -qF "$followed" <<<"$(journal -u tmstest)"' ||
    fail "no '$followed' in journalctl -u tmstest"
  ok "journal: $(journal -u tmstest | grep -F "$followed" | tail -1)"
  status_pattern='^3 modules followed, 0 missing, [0-9]+ records? sent$'
  wait_until 15 '[[ "$(show StatusText)" =~ $status_pattern ]]' ||
    fail "status text '$(show StatusText)' after the module became readable"
  ok "status text: $(show StatusText)"
  expect_records shutter line 1 5 "its 5 lines written while it was unreadable, each once"
  expect_records shutter before 1 1 "and the line written before the first start"

  echo "== the watchdog, over more than its 30 s with the modules quiet"
  invocation=$(show InvocationID)
  main_pid=$(show MainPID)
  sleep 35
  [ "$(show InvocationID)/$(show MainPID)" = "$invocation/$main_pid" ] ||
    fail "the service was started anew while quiet: $(journal -u tmstest | tail -5)"
  [ "$(show NRestarts)" = 0 ] || fail "the unit was restarted $(show NRestarts) times by the manager"
  grep -qi watchdog <<<"$(journal -u tmstest)" &&
    fail "watchdog in the journal: $(journal -u tmstest | grep -i watchdog)"
  ok "35 s quiet: the same process, no restart by the manager (NRestarts=0), no watchdog time-out in the journal"

  echo "== every priority word, a long workstation name, and the relay to a central host"
  box sed -i "s|^#\\?HOST=.*|HOST=$long_host|" /etc/default/tmstest
  box grep -qx "HOST=$long_host" /etc/default/tmstest || fail "no HOST line in /etc/default/tmstest"
  box systemctl restart tmstest
  echo "   (central host, as the README's path for it says)"
  while IFS= read -r command <&3; do run_command "$(unattended "$command")"; done 3<<<"$(setup_commands central)"
  echo "   (the relay from the workstation, as the README's path for it says; central.example is 127.0.0.1)"
  while IFS= read -r command <&3; do run_command "$(unattended "$command")"; done 3<<<"$(setup_commands relay)"
  [ "$(box systemctl is-active rsyslog)" = active ] || fail "rsyslog is not active after the relay's set-up"
  ten_lines ccd one
  expect_ten /var/log/tmstest/local3.log one 1 "local3.log"
  expect_ten /var/log/tmstest/central.log one 1 "central.log through the relay"
  expect_ten_read "$(admin tmsRecords --json --grep '^ten-one ' /var/log/tmstest/local3.log)" one 1 \
    "tmsRecords --json local3.log"
  found=$(admin tmsRecords --json --workstation "$long_host" --grep '^ten-one ' /var/log/tmstest/local3.log |
    grep -c '"text":"ten-one ' || true)
  if [ "$found" = 10 ]; then
    ok "tmsRecords --workstation $long_host: the ten records"
  else
    fail_later "tmsRecords --workstation $long_host finds $found of the ten records"
  fi
  while IFS= read -r command <&3; do
    shown=$(admin sh -c "$command" 2>&1) || fail "$command as opadmin: $shown"
    for i in "${!words[@]}"; do
      [ "$(grep -c " ${words[i]} .* ccd  *ccd  *ten-one ${written[i]}\$" <<<"$shown")" = 1 ] ||
        fail "$command as opadmin shows not once the ${words[i]} record: $shown"
    done
    ok "$command (reads central.log): each of the ten words once"
  done 3<<<"$(read_commands central)"

  echo "== past the first day: the installed logrotate entry, run twice, while modules write"
  # Two rotations leave each records file as the days do: yesterday's plain (.1), the day
  # before gzipped (.2.gz), and the live one.  motor writes throughout and stops after them;
  # ccd goes on writing a line a second, as a module that is alive does.
  since=$(date -u +%FT%T) # before any record of motor's 'day' lines and before the rotations
  rm -f "$root/data/logs/motor.stop" "$root/data/logs/motor.last" \
    "$root/data/logs/ccd.stop" "$root/data/logs/ccd.last"
  writer motor 027 day 1 - 0.02 &
  day_writer=$!
  writer ccd 022 alive 1 - 1 &
  alive_writer=$!
  wait_until 10 '[ -s "$root/data/logs/motor.last" ] && [ -s "$root/data/logs/ccd.last" ]' ||
    fail "the writers did not start"
  local rotation
  for rotation in 1 2; do
    sleep 3
    box logrotate -f /etc/logrotate.d/tmstest >"$work/logrotate.log" 2>&1 ||
      { cat "$work/logrotate.log"; fail "logrotate -f /etc/logrotate.d/tmstest (rotation $rotation)"; }
    # The postrotate HUP has rsyslogd make the new file; records go there from then on.
    wait_until 15 'box test -s /var/log/tmstest/central.log' ||
      fail "rotation $rotation: rsyslogd wrote no new central.log"
  done
  sleep 3
  touch "$root/data/logs/motor.stop"
  wait "$day_writer" || fail "motor's writer failed"
  day_last=$(cat "$root/data/logs/motor.last")
  local file history_files where
  for file in local3.log central.log; do
    history_files=$(box ls /var/log/tmstest | grep "^${file//./\\.}" | tr '\n' ' ')
    [ "$history_files" = "$file $file.1 $file.2.gz " ] ||
      fail "after two rotations /var/log/tmstest holds $history_files, wanted $file, $file.1, $file.2.gz"
    box gzip -t "/var/log/tmstest/$file.2.gz" || fail "$file.2.gz is no whole gzip file"
    # Each of the three holds some of motor's lines, or the reading across them proves nothing.
    for where in "zcat $file.2.gz" "cat $file.1" "cat $file"; do
      [ "$(box sh -c "cd /var/log/tmstest && $where" | grep -c ' motor motor day [0-9]*$')" -gt 0 ] ||
        fail "$where holds none of motor's lines: the rotations did not split them"
    done
  done
  ok "logrotate -f /etc/logrotate.d/tmstest twice: local3.log and central.log, each with .1 and .2.gz (a whole gzip file), motor's $day_last lines spread over all three"

  # motor's lines 1..day_last, each once, in tmsRecords --json OUTPUT: the numbers missing or
  # shown more than once, else nothing.
  day_numbers_wrong() {
    sed -n 's/.*"label":"motor",.*"text":"day \([0-9]*\)"}$/\1/p' <<<"$1" | sort -n | uniq -c |
      awk -v last="$day_last" '$1 != 1 { wrong = wrong " " $2 " shown " $1 " times;" }
        { seen[$2] = 1 }
        END { # the missing numbers as runs, "FIRST-LAST"
              for (n = 1; n <= last + 1; n++)
                if (n <= last && !(n in seen)) { if (from == 0) from = n }
                else if (from != 0) { missing = missing " " from (n - 1 > from ? "-" n - 1 : ""); from = 0 }
              if (missing != "") wrong = wrong " missing:" missing; printf "%s", wrong }'
  }
  local shown wrong alone
  for file in local3.log central.log; do
    shown=$(admin tmsRecords --json --since "$since" --label motor "/var/log/tmstest/$file" 2>&1) ||
      fail "tmsRecords --since '$since' /var/log/tmstest/$file as opadmin: $(tail -3 <<<"$shown")"
    wrong=$(day_numbers_wrong "$shown")
    if [ -z "$wrong" ]; then
      ok "tmsRecords --since '$since' (before the rotations) $file: motor's $day_last lines, each once, across $file.2.gz, $file.1 and $file"
    else
      fail_later "tmsRecords --since '$since' /var/log/tmstest/$file, motor's lines 1..$day_last:$wrong"
    fi
    # The live file alone holds fewer: the count above came from the history.
    alone=$(admin tmsRecords --json --no-rotated --since "$since" --label motor "/var/log/tmstest/$file" |
      grep -c '"text":"day ' || true)
    [ "$alone" -lt "$day_last" ] ||
      fail "tmsRecords --no-rotated $file shows $alone of motor's $day_last lines: the live file was not cut by the rotations"
    ok "tmsRecords --no-rotated --since '$since' $file (the live file alone): $alone of them"
  done

  # --night: the night under way, by date and by word, is every record of motor in the three
  # files; the night before holds none of them.
  local case night_word want raw
  raw=$(box sh -c 'cd /var/log/tmstest && zcat central.log.2.gz && cat central.log.1 central.log' |
    grep -c "QELLog:.* motor motor " || true)
  for case in "$night:$raw" "last:$raw" "$(date -u -d "$night -1 day" +%F):0"; do
    night_word=${case%:*} want=${case##*:}
    shown=$(admin tmsRecords --json --night "$night_word" --label motor /var/log/tmstest/central.log 2>&1) ||
      fail "tmsRecords --night $night_word central.log as opadmin: $(tail -3 <<<"$shown")"
    found=$(grep -c '"label":"motor"' <<<"$shown" || true)
    if [ "$found" = "$want" ]; then
      ok "tmsRecords --night $night_word central.log: $found of motor's records, as zcat and cat of the three files hold for that night"
    else
      fail_later "tmsRecords --night $night_word central.log shows $found of motor's records, the three files hold $want for that night"
    fi
  done
  [ -z "$(day_numbers_wrong "$(admin tmsRecords --json --night last --label motor /var/log/tmstest/central.log)")" ] ||
    fail_later "tmsRecords --night last central.log: motor's 'day' lines not each once"

  echo "== who went silent: motor stopped, ccd goes on"
  # --silent-after 20s rather than the default, so that the wait is short.
  sleep 22
  local status silence_json motor_row ccd_row
  silence_json=$(admin tmsRecords --silent --json --silent-after 20s /var/log/tmstest/central.log) &&
    status=0 || status=$?
  motor_row=$(grep "\"workstation\":\"$long_host\",\"label\":\"motor\"" <<<"$silence_json" || true)
  ccd_row=$(grep "\"workstation\":\"$long_host\",\"label\":\"ccd\"" <<<"$silence_json" || true)
  if [ "$status" = 3 ] && [[ $motor_row == *'"silent":true}' ]] && [[ $ccd_row == *'"silent":false}' ]]; then
    ok "tmsRecords --silent --json --silent-after 20s, as opadmin: exit 3; motor silent, ccd not"
  else
    fail_later "tmsRecords --silent --json --silent-after 20s central.log: exit $status (wanted 3), motor: '$motor_row' (wanted silent), ccd: '$ccd_row' (wanted not)"
  fi

  echo "== who went silent: the central host's timer and its service"
  # The package leaves the timer disabled; the operator enables it on the central host.  Its
  # threshold for this test through the settings file its unit reads, as the unit says.
  [ "$(box systemctl is-enabled tmstest-silence.timer 2>&1)" = disabled ] ||
    fail "tmstest-silence.timer is $(box systemctl is-enabled tmstest-silence.timer 2>&1) after install"
  box sh -c 'echo "TMS_SILENCE_OPTIONS=\"--silent-after 20s\"" >/etc/default/tmstest-silence'
  # last_heard WORKSTATION LABEL TEXT: the value of the metric in the text file TEXT.
  last_heard() {
    sed -n "s/^tmstest_last_heard_seconds{workstation=\"$1\",label=\"$2\"} \\([0-9]*\\)\$/\\1/p" <<<"$3"
  }
  local run silence_result silence_text motor_heard=() ccd_heard=() motor_silent
  for run in 1 2; do
    [ "$run" = 1 ] || sleep 4 # ccd writes a line a second meanwhile, motor nothing
    box systemctl start tmstest-silence.service || true # a oneshot: returns when the run ended
    silence_result=$(box systemctl show -p Result --value tmstest-silence.service)
    [ "$silence_result" = success ] ||
      fail "tmstest-silence.service: $silence_result: $(journal -u tmstest-silence | tail -5)"
    silence_text=$(box cat /run/tmstest-silence/tmstest-silence.prom) ||
      fail "no /run/tmstest-silence/tmstest-silence.prom"
    motor_heard+=("$(last_heard "$long_host" motor "$silence_text")")
    ccd_heard+=("$(last_heard "$long_host" ccd "$silence_text")")
  done
  box runuser -u nobody -- cat /run/tmstest-silence/tmstest-silence.prom >/dev/null ||
    fail "another user (the collector's) cannot read /run/tmstest-silence/tmstest-silence.prom"
  box test -s /var/lib/private/tmstest-silence/state || fail "the view kept no state"
  ok "tmstest-silence.service ($silence_result, twice) as a dynamic user of group adm: $(grep -c '^tmstest_last_heard_seconds{' <<<"$silence_text") workstations and labels in /run/tmstest-silence/tmstest-silence.prom, readable by another user; its state kept"
  motor_silent=$(grep -c "^tmstest_silent{workstation=\"$long_host\",label=\"motor\"} 1\$" <<<"$silence_text" || true)
  motor_last_record=$(admin tmsRecords --json -n 1 --label motor /var/log/tmstest/central.log |
    sed -n 's/^{"date":"\([^"]*\)".*/\1/p' || true)
  if [ "$motor_silent" = 1 ] && [ -n "${motor_heard[0]}" ] &&
    [ "${motor_heard[0]}" = "${motor_heard[1]}" ] &&
    [ "${motor_heard[0]}" = "$(date -u -d "${motor_last_record%Z}Z" +%s 2>/dev/null)" ]; then
    ok "the text file: motor silent (1), its last heard ${motor_heard[0]} the time of its last record ($motor_last_record) in both runs"
  else
    fail_later "the text file, motor: tmstest_silent $motor_silent time(s) 1, last heard ${motor_heard[*]} in the two runs, wanted twice the time of its last record $motor_last_record: $silence_text"
  fi
  if grep -qx "tmstest_silent{workstation=\"$long_host\",label=\"ccd\"} 0" <<<"$silence_text" &&
    [ -n "${ccd_heard[0]}" ] && [ -n "${ccd_heard[1]}" ] && [ "${ccd_heard[1]}" -gt "${ccd_heard[0]}" ]; then
    ok "the text file: ccd not silent (0), its last heard moved from ${ccd_heard[0]} to ${ccd_heard[1]}"
  else
    fail_later "the text file, ccd: last heard ${ccd_heard[*]} in the two runs (wanted a later one in the second), not 'tmstest_silent ... 0': $silence_text"
  fi
  box rm /etc/default/tmstest-silence
  box systemctl enable --now tmstest-silence.timer >/dev/null 2>&1 ||
    fail "systemctl enable --now tmstest-silence.timer"
  [ "$(box systemctl is-active tmstest-silence.timer)" = active ] || fail "the timer is not active"
  ok "systemctl enable --now tmstest-silence.timer: active, next run $(box systemctl show -p NextElapseUSecRealtime --value tmstest-silence.timer)"
  touch "$root/data/logs/ccd.stop"
  wait "$alive_writer" || fail "ccd's writer failed"

  echo "== the pair of central hosts, as the README's path for it says (both names 127.0.0.1)"
  while IFS= read -r command <&3; do run_command "$(unattended "$command")"; done 3<<<"$(setup_commands pair)"
  box test ! -e /etc/rsyslog.d/20-tmsTest-forward.conf || fail "the single relay is still in place"
  ten_lines ccd two
  expect_ten /var/log/tmstest/local3.log two 1 "local3.log"
  expect_ten /var/log/tmstest/central.log two 2 "central.log, one copy from each relay of the pair"
  expect_ten_read "$(admin tmsRecords --json --grep '^ten-two ' /var/log/tmstest/central.log)" two 2 \
    "tmsRecords --json central.log"
  [ "$(journal -u tmstest _TRANSPORT=stdout | grep -c 'QELLog:')" = 0 ] ||
    fail "journalctl -u tmstest _TRANSPORT=stdout shows records"
  ok "journalctl -u tmstest _TRANSPORT=stdout: the program's own lines, no record"

  echo "== purge"
  run_command 'apt-get purge -y -q tmstest'
  for gone in /usr/sbin/tmsTest /lib/systemd/system/tmstest.service /etc/default/tmstest \
    /etc/logrotate.d/tmstest /var/lib/tmstest /var/lib/private/tmstest /run/tmstest \
    /lib/systemd/system/tmstest-silence.timer /var/lib/private/tmstest-silence /run/tmstest-silence; do
    box test ! -e "$gone" -a ! -L "$gone" || fail "$gone is left after the purge"
  done
  ok "the program, the units, the settings, the logrotate entry, the positions, the pipes, the silent view's state and text file are gone"
  # What is left, by name: the operator's own files and the records.
  left=$(box find / \( -path /proc -o -path /sys -o -path /dev -o -path "$test_dir" -o \
    -path /data \) -prune -o -iname '*tmstest*' -print | sort)
  expected="/etc/rsyslog.d/20-tmsTest-forward-pair.conf
/etc/rsyslog.d/30-tmsTest.conf
/etc/rsyslog.d/tmsTest-central.conf
/etc/systemd/system/tmstest.service.d
/var/log/tmstest"
  echo "   left after the purge:"
  sed 's/^/     /' <<<"$left"
  [ "$left" = "$expected" ] || fail "left after the purge is not what the README says stays"
  ok "left: the copied snippets, the drop-in made with systemctl edit, the records"
}

# == the system without rsyslog ================================================================
prepare_journal() {
  in_root useradd -m -G adm opadmin # an administrator: reads the journal
  mkdir -p "$root/data/logs"
  chmod 0755 "$root/data" "$root/data/logs"
}

checks_journal() {
  box test ! -e /usr/sbin/rsyslogd || fail "this root has rsyslog"
  ok "no rsyslog; /dev/log is $(box readlink /dev/log)"
  echo "== the package without rsyslog, as the README's path for it says"
  local command
  while IFS= read -r command <&3; do
    case $command in
      "sed -i 's|^TMS_MODULES="*)
        box sed -i "s|^#\\?HOST=.*|HOST=$long_host|" /etc/default/tmstest
        box grep -qx "HOST=$long_host" /etc/default/tmstest || fail "no HOST line in /etc/default/tmstest"
        box sh -c "umask 022; exec $test_dir/append.sh /data/logs/ccd before 1 1"
        run_command "$command"
        ;;
      *) run_command "$(unattended "$command")" ;;
    esac
  done 3<<<"$(setup_commands journal)"
  box test ! -e /usr/sbin/rsyslogd || fail "the install brought rsyslog"
  [ "$(show ActiveState)/$(show SubState)" = active/running ] ||
    fail "after the start the unit is $(show ActiveState)/$(show SubState)"
  ok "installed without rsyslog; the unit is active/running"

  echo "== every priority word in the journal, with a long workstation name"
  ten_lines ccd one
  local i all at_level shown
  wait_until 30 '[ "$(journal -u tmstest SYSLOG_FACILITY=19 | grep -c " ten-one ${written[9]}\$")" -ge 1 ]' ||
    true # the last one missing: the list below says which are
  sleep 1
  local wrong=
  for i in "${!words[@]}"; do
    all=$(journal -u tmstest | grep -c " ten-one ${written[i]}\$" || true)
    at_level=$(journal -u tmstest SYSLOG_FACILITY=19 PRIORITY="${severities[i]}" |
      grep -cx "QELLog:[0-9/]* [0-9:]* ${words[i]} $long_host ccd ccd ten-one ${written[i]}" || true)
    [ "$all/$at_level" = 1/1 ] || wrong+=" ${words[i]}: $all in the journal, $at_level at priority ${severities[i]};"
  done
  [ -z "$wrong" ] || {
    journal -u tmstest | grep ' ten-one ' >&2 || true
    fail "the journal, wanted each once at its priority on local3 with workstation $long_host:$wrong"
  }
  ok "journalctl -u tmstest: each of the ten words once, at its priority, on local3, workstation $long_host whole"
  [ "$(journal -u tmstest | grep -c ' before 1$')" = 0 ] || fail "the line written before the first start was sent"
  ok "the line written before the first start was not sent"
  while IFS= read -r command <&3; do
    shown=$(box runuser -u opadmin -- sh -c "$command" 2>&1) || fail "$command as opadmin: $shown"
    for i in "${!words[@]}"; do
      [ "$(grep -c " ${words[i]} .* ccd  *ccd  *ten-one ${written[i]}\$" <<<"$shown")" = 1 ] ||
        fail "$command as opadmin shows not once the ${words[i]} record: $shown"
    done
    ok "$command, as opadmin (group adm): each of the ten words once"
    case $command in
      *'| tmsRecords -'*)
        expect_ten_read "$(box sh -c "${command%tmsRecords -*}tmsRecords --json -")" one 1 \
          "${command%tmsRecords -*}tmsRecords --json -" ;;
    esac
  done 3<<<"$(read_commands journal)"
  # What the README says of the program's own lines and the records in the journal.
  shown=$(journal -u tmstest -p warning)
  for word in Emergency Alert Critical Error Warning; do
    grep -q " $word $long_host ccd ccd ten-one $word\$" <<<"$shown" ||
      fail "journalctl -p warning -u tmstest shows not the $word record"
  done
  grep -q ' ten-one Notice$' <<<"$shown" && fail "journalctl -p warning -u tmstest shows the Notice record"
  ok "journalctl -p warning -u tmstest: the records from Warning to Emergency too"
  shown=$(journal -u tmstest _TRANSPORT=stdout)
  grep -q '^started: version=' <<<"$shown" || fail "journalctl -u tmstest _TRANSPORT=stdout has no 'started:' line"
  grep -q 'QELLog:' <<<"$shown" && fail "journalctl -u tmstest _TRANSPORT=stdout shows records"
  ok "journalctl -u tmstest _TRANSPORT=stdout: the program's own lines, no record"
}

# == the releases ==============================================================================
if [ ${#one_root[@]} -gt 0 ]; then
  run_root "${one_root[@]}"
  exit 0
fi
# Each root in a process of its own, so that one failing still lets the others run (and a
# check in it still stops it: errexit holds there).
summary=()
failed=0
for release in "${releases[@]}"; do
  for setup in rsyslog journal; do
    echo "==== $release, $setup"
    started_at=$(date +%s)
    if "$0" --root "$release" "$setup" "$deb"; then result=passed; else result=FAILED; failed=1; fi
    summary+=("$release $setup: $result in $(($(date +%s) - started_at)) s")
  done
done
echo "== the booted system tests:"
printf '   %s\n' "${summary[@]}"
exit "$failed"
