#!/usr/bin/env bash
# The package on a booted Debian system, as an operator meets it: a throw-away root (Debian's
# systemd, rsyslog and logrotate, made with mmdebstrap) is booted with its own service manager
# in systemd-nspawn, without network.  In it the package is installed, the modules listed and
# the local rsyslog snippet put in place with the README's own commands, the group of the
# module logs given to the service with the README's drop-in; three modules are followed: one
# readable by all, one through that group, one that the service may not read.  Every check
# says what it checked: the unit's readiness and status line, the records in
# /var/log/tmstest/local3.log, the warning that names the unreadable module, kept positions
# across stop, start, restart and a reinstall while a module writes, a watchdog that never
# fires, an administrator of the group adm reading the records, the central host's timer of
# who went silent and its service (run once, then enabled), and what a purge leaves.
# The container is stopped and the root deleted at the end, whatever happened.
#
# The root is cached as a tarball in TMS_ROOT_CACHE (default /var/tmp/tmstest-package-test)
# for a day, for the host's C and C++ runtimes (the package is built against them).
#
# Usage: scripts/packageBootTest.sh PACKAGE    (scripts/packageTest.sh runs it)
# Needs root and the package registry (for the root and the tools, when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
started_at=$(date +%s)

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

# -- the root: from the cache, or made and cached ------------------------------------------
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
root_packages=systemd-sysv,rsyslog,rsyslog-relp,logrotate,passwd
cache=${TMS_ROOT_CACHE:-/var/tmp/tmstest-package-test}
key=$({ echo "$suite $root_packages"; dpkg-query -W -f='${Version}\n' libc6 libstdc++6; } |
  sha256sum | cut -c1-16)
tarball=$cache/root-$suite-$key.tar
mkdir -p "$cache"
if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
  echo "== making a $suite root with $root_packages (mmdebstrap)"
  rm -f "$cache"/root-*.tar "$cache"/root-*.tar.part
  mmdebstrap --quiet --variant=apt --format=tar --include="$root_packages" "$suite" \
    "$tarball.part"
  mv "$tarball.part" "$tarball"
else
  echo "== the $suite root from $tarball"
fi

work=$(mktemp -d /var/tmp/tms-boot.XXXXXX)
root=$work/root
nspawn_pid=
init_pid=
cleanup() {
  local status=$?
  if [ "$status" != 0 ] && [ -n "$init_pid" ] && kill -0 "$init_pid" 2>/dev/null; then
    echo "-- journalctl -u tmstest in the container, last lines:" >&2
    box journalctl --no-pager -u tmstest -n 30 >&2 || true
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
  echo "== the booted system test took $(($(date +%s) - started_at)) s"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"

# -- what the operator and the modules bring, before the boot ------------------------------
in_root() { chroot "$root" "$@"; }
echo tmsbox >"$root/etc/hostname"
in_root groupadd tmslogs
in_root useradd -M -G tmslogs modwriter    # writes the module logs
in_root useradd -m -G adm opadmin          # an administrator: reads the records
in_root useradd -M outsider                # neither
mkdir -p "$root/data/logs" "$root/srv/tmstest-test/source"
chmod 0755 "$root/data" "$root/data/logs"
chown "$(in_root id -u modwriter):$(in_root id -g modwriter)" "$root/data/logs"
cp "$deb" "$root/srv/tmstest-test/"
test_dir=/srv/tmstest-test    # in the booted root, whose /tmp is its own
# append.sh BASE TEXT FIRST LAST [PAUSE]: appends "HH:MM:SS.000 [Info] TEXT N" for N from FIRST
# to LAST to the module's file of the current night, as a module does; LAST "-": until the
# file BASE.stop exists, noting the last N in BASE.last.
cat >"$root$test_dir/append.sh" <<'EOF'
#!/bin/sh
base=$1 text=$2 n=$3 last=$4 pause=${5:-0}
while if [ "$last" = - ]; then [ ! -e "$base.stop" ]; else [ "$n" -le "$last" ]; fi; do
  night=$(date -u -d '12 hours ago' +%F)
  printf '%s [Info] %s %d\n' "$(date -u +%H:%M:%S.000)" "$text" "$n" >>"$base.$night"
  [ "$last" = - ] && echo "$n" >"$base.last"
  n=$((n + 1))
  [ "$pause" = 0 ] || sleep "$pause"
done
EOF
chmod 0755 "$root$test_dir/append.sh"

# The README's commands, taken from it as an operator copies them.
readme_block() { # the lines of the first ```LANG block after the line that contains TEXT
  awk -v text="$1" -v lang="$2" 'found == 0 && index($0, text) { found = 1; next }
    found == 1 && $0 == "```" lang { found = 2; next }
    found == 2 && $0 == "```" { exit }
    found == 2 { print }' README.md
}
install_command=$(grep -m1 '^apt-get install \.\./tmstest_' README.md | sed 's/ *#.*$//')
list_command=$(grep -m1 "^sed -i 's|^TMS_MODULES=" README.md | sed 's/ *#.*$//')
snippet_commands=$(readme_block 'With the package, the logrotate entry and the pipes are in place' sh)
drop_in=$(readme_block 'give the service the group that owns them with' ini)
[ -n "$install_command" ] || fail "no package install command in README.md"
[ -n "$snippet_commands" ] || fail "no commands in README.md that install the local snippet"
grep -q '^SupplementaryGroups=tmslogs$' <<<"$drop_in" ||
  fail "README.md's drop-in gives no group tmslogs: $drop_in"
# The README's example modules, ccd and motor, and a third one the service may not read.
modules="/data/logs/ccd /data/logs/motor /data/logs/shutter"
grep -q '"/data/logs/ccd /data/logs/motor"' <<<"$list_command" ||
  fail "README.md lists no modules \"/data/logs/ccd /data/logs/motor\": $list_command"
list_command=${list_command/\"\/data\/logs\/ccd \/data\/logs\/motor\"/\"$modules\"}

# -- the boot ---------------------------------------------------------------------------------
echo "== booting the root (systemd-nspawn -b)"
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
box() { # a command in the booted system, as root
  nsenter -t "$init_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    SYSTEMD_PAGER= "$@"
}
wait_until 60 'box systemctl is-system-running >/dev/null 2>&1 ||
  [ "$(box systemctl is-system-running 2>/dev/null)" = degraded ]' ||
  fail "the system did not finish booting: $(box systemctl is-system-running 2>&1)"
state=$(box systemctl is-system-running || true)
[ "$state" = running ] ||
  echo "   (the system is $state: $(box systemctl --failed --no-legend --plain | awk '{print $1}'))"
ok "booted (init PID $init_pid on this host), system $state, rsyslog $(box systemctl is-active rsyslog)"
# The PID is the container's: its /proc is read inside, not this host's.
rsyslog_uid=$(box awk '/^Uid:/ {print $2}' "/proc/$(box systemctl show -p MainPID --value rsyslog)/status")
echo "   (rsyslogd runs as uid $rsyslog_uid, as Debian's rsyslog.conf leaves it)"

journal() { box journalctl --no-pager -o cat "$@"; }
show() { box systemctl show -p "$1" --value tmstest; }
records=$root/var/log/tmstest/local3.log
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

# -- install, as the README says --------------------------------------------------------------
echo "== install: $install_command"
box sh -c "cd $test_dir/source && DEBIAN_FRONTEND=noninteractive $install_command -y -q" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the README's install command"; }
[ "$(box systemctl is-enabled tmstest)" = enabled ] || fail "the unit is not enabled"
active=$(box systemctl is-active tmstest || true)
[ "$active" = inactive ] || fail "with no module listed the unit is $active, not inactive"
ok "installed; the unit is enabled and, with no module listed, inactive (not failed)"

echo "== the local snippet, as the README says"
while IFS= read -r command; do
  echo "   # $command"
  box sh -c "$command" >"$work/snippet.log" 2>&1 || { cat "$work/snippet.log"; fail "$command"; }
done <<<"$snippet_commands"
[ "$(box systemctl is-active rsyslog)" = active ] || fail "rsyslog is not active after the snippet"
ok "30-tmsTest.conf in /etc/rsyslog.d, rsyslogd -N1 passed, rsyslog restarted"

# The night changes at 12:00 UTC: a run that would straddle it (the module files below are
# named after the night) waits until it has passed.
into_day=$(($(date -u +%s) % 86400))
if ((into_day > 43200 - 180 && into_day < 43200 + 5)); then
  echo "   (waiting $((43200 + 5 - into_day)) s for the night to change at 12:00 UTC first)"
  sleep $((43200 + 5 - into_day))
fi

# The modules' logs before the service follows them: lines it must not send (a first start
# begins at the end of each file), except for the module it cannot read, which it reads from
# the start once it can.
writer ccd 022 before 1 1
writer motor 027 before 1 1
writer shutter 077 before 1 1
night=$(date -u -d '12 hours ago' +%F)
box ls -l /data/logs | sed 's/^/   /'

echo "== the modules' group for the service: systemctl edit tmstest, as the README says"
printf '%s\n' "$drop_in" >"$root$test_dir/override.conf"
# systemctl edit wants a terminal (script gives it one) and runs the editor on a temporary copy.
box script -qec "SYSTEMD_EDITOR='cp $test_dir/override.conf' systemctl edit tmstest" /dev/null \
  >"$work/edit.log" 2>&1 || { cat "$work/edit.log"; fail "systemctl edit tmstest"; }
[ "$(show SupplementaryGroups)" = tmslogs ] ||
  fail "the drop-in did not take: SupplementaryGroups=$(show SupplementaryGroups)"
ok "SupplementaryGroups=tmslogs in effect"

echo "== the modules listed, as the README says: $list_command"
box sh -c "$list_command"
box systemctl restart tmstest || fail "systemctl restart tmstest: $(journal -u tmstest | tail -5)"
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
# It alone: a first start without saved positions is a notice, not a warning.
warnings=$(journal -u tmstest -p warning)
[ "$warnings" = "$reason" ] || fail "journalctl -p warning -u tmstest has more: $warnings"
grep -q '^tmsTest: no saved positions in /var/lib/tmstest/positions yet; ' \
  <<<"$(journal -u tmstest -p notice..notice)" ||
  fail "the first start's word on saved positions is not in the journal at priority notice"
ok "journalctl -p warning -u tmstest shows this alone, at priority warning: $reason"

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
admin() { box runuser -u opadmin -- "$@"; }
shown=$(admin cat /var/log/tmstest/local3.log) ||
  fail "opadmin (group adm) cannot read /var/log/tmstest/local3.log"
grep -q ' ccd ccd line 20$' <<<"$shown" || fail "opadmin reads no 'line 20' of ccd: $shown"
ok "opadmin (group adm) reads /var/log/tmstest/local3.log"
box runuser -u outsider -- cat /var/log/tmstest/local3.log >/dev/null 2>&1 &&
  fail "outsider (not in adm) can read /var/log/tmstest/local3.log"
ok "outsider (not in adm) cannot"
shown=$(admin tmsRecords /var/log/tmstest/local3.log) || fail "tmsRecords /var/log/tmstest/local3.log as opadmin"
grep -q 'tmsbox  *ccd  *ccd  *line 20$' <<<"$shown" || fail "tmsRecords as opadmin shows no 'line 20' of ccd: $shown"
ok "opadmin: tmsRecords /var/log/tmstest/local3.log shows the records"
# tmsRecords with no file argument reads the shipped records file.  A tmsRecords whose help
# names no such default has not got it yet: said as a skip, not passed.
if grep -q '/var/log/tmstest/local3.log' <<<"$(box tmsRecords --help)"; then
  shown=$(admin tmsRecords) || fail "tmsRecords (no file) as opadmin"
  grep -q 'tmsbox  *motor  *motor  *line 20$' <<<"$shown" ||
    fail "tmsRecords (no file) as opadmin shows no 'line 20' of motor: $shown"
  ok "opadmin: tmsRecords with no file shows the records of /var/log/tmstest/local3.log"
else
  echo "   SKIP: this tmsRecords has no default input yet (its --help names no /var/log/tmstest/local3.log)"
fi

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
box sh -c "DEBIAN_FRONTEND=noninteractive dpkg -i $test_dir/$(basename "$deb")" >"$work/reinstall.log" 2>&1 ||
  { cat "$work/reinstall.log"; fail "dpkg -i again"; }
[ "$(show ActiveState)" = active ] || fail "after dpkg -i the unit is $(show ActiveState)"
[ "$(show InvocationID)" != "$invocation" ] || fail "dpkg -i did not restart the unit"
ok "dpkg -i $(basename "$deb") again: restarted, active"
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

echo "== who went silent: the central host's timer and its service"
# The local records as the central host's file (as the central snippet makes it: root, adm,
# 0640), so that the shipped service has its file; the package leaves the timer disabled.
box sh -c 'cp /var/log/tmstest/local3.log /var/log/tmstest/central.log &&
  chown root:adm /var/log/tmstest/central.log && chmod 0640 /var/log/tmstest/central.log'
[ "$(box systemctl is-enabled tmstest-silence.timer 2>&1)" = disabled ] ||
  fail "tmstest-silence.timer is $(box systemctl is-enabled tmstest-silence.timer 2>&1) after install"
box systemctl start tmstest-silence.service || true  # a oneshot: returns when the run ended
silence_result=$(box systemctl show -p Result --value tmstest-silence.service)
[ "$silence_result" = success ] ||
  fail "tmstest-silence.service: $silence_result: $(journal -u tmstest-silence | tail -5)"
silence_text=$(box cat /run/tmstest-silence/tmstest-silence.prom) ||
  fail "no /run/tmstest-silence/tmstest-silence.prom"
grep -qE '^tmstest_last_heard_seconds\{workstation="tmsbox",label="ccd"\} [1-9][0-9]+$' \
  <<<"$silence_text" || fail "no last heard time of tmsbox ccd in the text file: $silence_text"
box runuser -u nobody -- cat /run/tmstest-silence/tmstest-silence.prom >/dev/null ||
  fail "another user (the collector's) cannot read /run/tmstest-silence/tmstest-silence.prom"
box test -s /var/lib/private/tmstest-silence/state || fail "the view kept no state"
ok "tmstest-silence.service ($silence_result) as a dynamic user of group adm: $(grep -c '^tmstest_last_heard_seconds{' <<<"$silence_text") workstations and labels in /run/tmstest-silence/tmstest-silence.prom, readable by another user; its state kept"
box systemctl enable --now tmstest-silence.timer >/dev/null 2>&1 ||
  fail "systemctl enable --now tmstest-silence.timer"
[ "$(box systemctl is-active tmstest-silence.timer)" = active ] || fail "the timer is not active"
ok "systemctl enable --now tmstest-silence.timer: active, next run $(box systemctl show -p NextElapseUSecRealtime --value tmstest-silence.timer)"
silence_shown=$(admin tmsRecords --silent --json /var/log/tmstest/central.log) || [ $? = 3 ] ||
  fail "opadmin: tmsRecords --silent"
grep -q '"workstation":"tmsbox","label":"ccd"' <<<"$silence_shown" ||
  fail "opadmin: tmsRecords --silent names no tmsbox ccd: $silence_shown"
ok "opadmin (group adm): tmsRecords --silent names tmsbox ccd"

echo "== purge"
box sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tmstest' >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge tmstest"; }
for gone in /usr/sbin/tmsTest /lib/systemd/system/tmstest.service /etc/default/tmstest \
  /etc/logrotate.d/tmstest /var/lib/tmstest /var/lib/private/tmstest /run/tmstest \
  /lib/systemd/system/tmstest-silence.timer /var/lib/private/tmstest-silence /run/tmstest-silence; do
  box test ! -e "$gone" -a ! -L "$gone" || fail "$gone is left after the purge"
done
ok "the program, the unit, the settings, the logrotate entry, the positions and the pipes are gone"
# What is left, by name: the operator's own files and the records.
left=$(box find / \( -path /proc -o -path /sys -o -path /dev -o -path "$test_dir" -o \
  -path /data \) -prune -o -iname '*tmstest*' -print | sort)
expected="/etc/rsyslog.d/30-tmsTest.conf
/etc/systemd/system/tmstest.service.d
/var/log/tmstest"
echo "   left after the purge:"
sed 's/^/     /' <<<"$left"
[ "$left" = "$expected" ] || fail "left after the purge is not what the README says stays"
ok "left: the copied snippet, the drop-in made with systemctl edit, the records"
