#!/usr/bin/env bash
# The relay between hosts under load (bench/centralRelayBench.cpp): three workstations and a
# central host (or a pair), each in a network namespace made for the run, with the packaged
# rsyslog files: over RELP, over plain TCP, and over RELP to a pair of central hosts.  Per
# variant: a central outage of OUTAGE seconds at a steady rate and again at a rate that passes
# the relay queue's memory part (for the pair, the primary killed), then bursts.  RUNS "queues"
# compares the central host's queue as shipped with the other ways to hold what RELP has
# acknowledged.  Needs root (namespaces); everything runs inside a private mount and network
# namespace and is gone at the end.  About 15 minutes with the defaults, 5 for the queues.
#
#   bench/centralRelay.sh [-b BUILD_DIR] [OUTAGE_SECONDS [BURST_LINES [R1 [R2 [RUNS]]]]]
#   defaults: build/, 60 s, 50000 lines a module, 200 and 1000 records a second a workstation,
#   RUNS relp,tcp,pair (a comma list of relp, tcp, pair, tls, pairtls and queues)
set -euo pipefail
cd "$(dirname "$0")/.."

buildDir=build
while getopts "b:h" option; do
  case $option in
    b) buildDir=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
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
