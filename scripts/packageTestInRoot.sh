#!/bin/sh
# The checks of scripts/packageTest.sh inside the throw-away root, run by mmdebstrap as a
# customize hook (the root's /proc, /sys and /dev are mounted; no service manager runs there,
# so no service is started): install the package, look at what it put where, upgrade it with
# the settings changed, purge it and look for what is left.
#
# Usage: packageTestInRoot.sh ROOT PACKAGE UPGRADE_PACKAGE PROJECT_VERSION LIST_MODULES
# LIST_MODULES: a file holding the README's command that lists modules in /etc/default/tmstest.
set -eu
root=$1
deb=$2
upgrade_deb=$3
version=$4
list_modules=$(cat "$5")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
in_root() { chroot "$root" "$@"; }
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 \
    --no-install-recommends "$@" >"$root/tmp/apt.log" 2>&1 || {
    cat "$root/tmp/apt.log"
    fail "apt-get $*"
  }
}
unit=/lib/systemd/system/tmstest.service
wants=/etc/systemd/system/multi-user.target.wants/tmstest.service

cp "$deb" "$upgrade_deb" "$root/tmp/"

echo "-- install $(basename "$deb")"
apt_in_root install "/tmp/$(basename "$deb")"
for file in /usr/sbin/tmsTest /usr/share/man/man8/tmsTest.8.gz "$unit" \
  /usr/bin/tmsRecords /usr/share/man/man1/tmsRecords.1.gz \
  /usr/share/bash-completion/completions/tmsRecords \
  /usr/lib/tmpfiles.d/tmstest.conf /etc/default/tmstest /etc/logrotate.d/tmstest \
  /usr/share/doc/tmstest/copyright /usr/share/doc/tmstest/changelog.gz \
  /usr/share/doc/tmstest/README.md.gz /usr/share/doc/tmstest/examples/tmsTest.default \
  /usr/share/doc/tmstest/examples/rsyslog/20-tmsTest-forward.conf \
  /usr/share/doc/tmstest/examples/rsyslog/20-tmsTest-forward-pair.conf \
  /usr/share/doc/tmstest/examples/rsyslog/30-tmsTest.conf \
  /usr/share/doc/tmstest/examples/rsyslog/tmsTest-central.conf; do
  [ -f "$root$file" ] || fail "$file not installed"
done
# The rsyslog rules are examples: the machine's logging stays as it was.
[ -z "$(ls -A "$root/etc/rsyslog.d" 2>/dev/null)" ] || fail "something in /etc/rsyslog.d"
conffiles=$(in_root dpkg-query -W -f='${Conffiles}' tmstest)
for file in /etc/default/tmstest /etc/logrotate.d/tmstest; do
  echo "$conffiles" | grep -q " $file " || fail "$file is not a conffile"
done
[ -L "$root$wants" ] || fail "the unit is not enabled"
[ -p "$root/run/tmstest/local3.pipe" ] || fail "the tmpfiles.d entry did not run"
[ "$(in_root /usr/sbin/tmsTest --version)" = "tmsTest $version" ] || fail "tmsTest --version"
verify=$(in_root systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify said: $verify"
echo "   files in place, conffiles, unit enabled and verified, pipes made, --version answers"

# The unit's start condition, as the service manager runs it with the settings file's values.
condition=$(sed -n "s/^ExecCondition=\/bin\/sh -c '\(.*\)'\$/\1/p" "$root$unit" | sed 's/\$\$/$/g')
[ -n "$condition" ] || fail "no ExecCondition in the unit"
starts() { in_root env -i sh -c 'set -a; . /etc/default/tmstest; exec /bin/sh -c "$1"' sh "$condition"; }
if starts; then fail "the unit would start with the shipped settings (no module)"; fi

echo "-- upgrade to $(basename "$upgrade_deb"), with a module listed and positions kept"
in_root sh -c "$list_modules" || fail "$list_modules"
grep -q '^TMS_MODULES="/' "$root/etc/default/tmstest" || fail "no module listed by: $list_modules"
listed=$(grep '^TMS_MODULES=' "$root/etc/default/tmstest")
starts || fail "the unit would not start with a module listed"
mkdir -p "$root/var/lib/private/tmstest"
echo "tmsTest-state 1" >"$root/var/lib/private/tmstest/positions"
ln -s private/tmstest "$root/var/lib/tmstest"
apt_in_root install "/tmp/$(basename "$upgrade_deb")"
[ "$(grep '^TMS_MODULES=' "$root/etc/default/tmstest")" = "$listed" ] || fail "settings lost"
ls "$root"/etc/default/tmstest.dpkg-* 2>/dev/null && fail "the upgrade left a second settings file"
[ -L "$root$wants" ] || fail "the unit is no longer enabled"
[ -f "$root/var/lib/tmstest/positions" ] || fail "the kept positions are gone"
# Restarted, not stopped and started: prerm stops only at a removal, postinst restarts.
grep -q '_dh_action=restart' "$root/var/lib/dpkg/info/tmstest.postinst" ||
  fail "postinst does not restart the unit on upgrade"
grep -q 'deb-systemd-invoke stop' "$root/var/lib/dpkg/info/tmstest.prerm" &&
  ! grep -q '"$1" = remove' "$root/var/lib/dpkg/info/tmstest.prerm" &&
  fail "prerm stops the unit on upgrade"
echo "   settings kept, unit still enabled, positions kept, restart on upgrade"

echo "-- purge"
apt_in_root purge tmstest
status=$(in_root dpkg-query -W -f='${db:Status-Status}' tmstest 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "still known to dpkg: $status"
# Everything under the package's names is gone.
left=$(cd "$root" && find . -path ./proc -prune -o -path ./sys -prune -o -path ./dev -prune -o \
  -path ./run -prune -o -path ./tmp -prune -o \( -iname '*tmstest*' -print \))
[ -z "$left" ] || fail "left after purge: $left"
# The pipes of the tmpfiles.d entry go now, not only at the next boot.
[ ! -e "$root/run/tmstest" ] || fail "left after purge: /run/tmstest ($(ls -A "$root/run/tmstest"))"
echo "   nothing left"
