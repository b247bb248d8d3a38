#!/usr/bin/env bash
# The Debian package, built and tried the way an operator meets it: dpkg-buildpackage on a copy
# of the tree, lintian at the warning level, the hardening of the program, then install, upgrade
# and purge in a throw-away Debian root made with mmdebstrap (the checks inside are
# scripts/packageTestInRoot.sh), then the service at work in roots booted with their own
# service manager, Debian 12 and 13, with rsyslog and without it (scripts/packageBootTest.sh;
# TMS_BOOT_RELEASES names other releases).  Nothing is installed on this machine beyond
# the build tools, mmdebstrap and systemd-nspawn; the roots are deleted at the end.  Takes a few
# minutes (the roots' packages are downloaded).  Needs root (mmdebstrap's chroot, nspawn) and
# the package registry.
#
# Usage: scripts/packageTest.sh            (scripts/test.sh runs it when TMS_PACKAGE_TEST=1)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/needPackages.sh
need_packages "${build_packages[@]}" dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian \
  mmdebstrap:mmdebstrap readelf:binutils /usr/share/pkgconfig/systemd.pc:systemd

work=$(mktemp -d /tmp/tms-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The version of CMakeLists.txt's project() is the package's (before a "+local1" or "-1").
project_version=$(sed -n 's/^project(tmsTest VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
echo "== versions: project $project_version, package $package_version"
[ "${package_version%%[-+~]*}" = "$project_version" ] ||
  fail "debian/changelog's $package_version is not the project's version $project_version"

# A copy of the tree as git knows it (tracked and new files, nothing ignored), so that no
# build output lands in the checkout.
src=$work/tmstest
mkdir "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -cf - -T - | tar -xf - -C "$src"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi

echo "== dpkg-buildpackage -us -uc -b"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  fail "the package did not build"
fi
arch=$(dpkg --print-architecture)
deb=$work/tmstest_${package_version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb"
[ -f "$work/tmstest-dbgsym_${package_version}_${arch}.deb" ] || fail "no debug symbols package"
dpkg-deb -c "$deb" | awk '{print "  " $1, $6}'
dpkg-deb -f "$deb" Depends Recommends | sed 's/^/  /'

echo "== lintian --fail-on warning"
lintian --fail-on warning --display-info "$work/tmstest_${package_version}_${arch}.changes" 2>&1 |
  grep -v '^running with root privileges' | sed 's/^/  /' || true
lintian --fail-on warning "$work/tmstest_${package_version}_${arch}.changes" >/dev/null 2>&1 ||
  fail "lintian found warnings or errors"

echo "== the packaged program: hardened, stripped, the C++ runtime shared"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
program=$work/unpacked/usr/sbin/tmsTest
# Read whole first: grep -q stopping early would end readelf with SIGPIPE, a failure here.
dynamic=$(readelf -d "$program")
grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "not linked with -z now"
grep -q 'NEEDED.*libstdc++' <<<"$dynamic" || fail "libstdc++ not linked dynamically"
grep -q 'Type:.*DYN' <<<"$(readelf -h "$program")" || fail "not a position-independent executable"
grep -q GNU_RELRO <<<"$(readelf -lW "$program")" || fail "no read-only relocations"
grep -q '__[a-z]*_chk' <<<"$(readelf --dyn-syms -W "$program")" || fail "no fortified calls"
grep -q '\.debug_info' <<<"$(readelf -SW "$program")" && fail "not stripped"
echo "  bind now, PIE, RELRO, fortified calls, stripped, libstdc++.so.6 needed"

# The upgrade: the same package under a later version (maintainer scripts and conffiles as
# they are), repacked rather than built a second time.
upgrade_version=${package_version}+upgrade1
mkdir "$work/upgrade"
dpkg-deb -R "$deb" "$work/upgrade/tree"
sed -i "s/^Version: .*/Version: $upgrade_version/" "$work/upgrade/tree/DEBIAN/control"
upgrade_deb=$work/upgrade/tmstest_${upgrade_version}_${arch}.deb
dpkg-deb --root-owner-group -b "$work/upgrade/tree" "$upgrade_deb" >/dev/null

# The README's command that lists the modules, run in the root as an operator would.
grep -m1 "^sed -i 's|^TMS_MODULES=" README.md | sed 's/ *#.*$//' >"$work/list-modules.sh" ||
  fail "no command in README.md that lists the modules"

suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
echo "== install, upgrade and purge in a throw-away $suite root (mmdebstrap)"
mmdebstrap --quiet --variant=apt --include=systemd --format=null \
  --customize-hook="$PWD/scripts/packageTestInRoot.sh \"\$1\" '$deb' '$upgrade_deb' '$project_version' '$work/list-modules.sh'" \
  "$suite" /dev/null

echo "== the package on a booted system (systemd-nspawn)"
scripts/packageBootTest.sh "$deb"
echo "== the package passed"
