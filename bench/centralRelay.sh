#!/usr/bin/env bash
# The relay between hosts under load (bench/centralRelayBench.cpp): three workstations and a
# central host, each in a network namespace made for the run, with the packaged rsyslog files,
# first over RELP, then over plain TCP.  Per variant: a central outage of OUTAGE seconds at a
# steady rate and again at a rate that passes the relay queue's memory part, then bursts.
# Needs root (namespaces); everything runs inside a private mount and network namespace and is
# gone at the end.  About 10 minutes with the defaults.
#
#   bench/centralRelay.sh [-b BUILD_DIR] [OUTAGE_SECONDS [BURST_LINES [R1 [R2]]]]
#   defaults: build/, 60 s, 50000 lines a module, 200 and 1000 records a second a workstation
set -euo pipefail
cd "$(dirname "$0")/.."

buildDir=build
while getopts "b:h" option; do
  case $option in
    b) buildDir=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ "$(id -u)" != 0 ]; then
  echo "centralRelay.sh needs root: the hosts are network and mount namespaces" >&2
  exit 1
fi
. scripts/needPackages.sh
need_packages "${build_packages[@]}" "${syslog_packages[@]}"
[ -d "$buildDir" ] || cmake -S . -B "$buildDir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$buildDir" -j2 --target tmsTest tms_central_relay_bench >/dev/null
buildDir=$(cd "$buildDir" && pwd)

exec unshare --mount --net --propagation private -- \
  "$buildDir/bench/tms_central_relay_bench" "$PWD" "$buildDir/tmsTest" "$@"
