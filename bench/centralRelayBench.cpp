// The relay between hosts under load, for each packaged variant (RELP, plain TCP): three
// workstations and one central host in network namespaces of their own (tests/ops'
// RelayScenario), two modules a workstation.  Per variant:
//   steady   R1 records a second a workstation for a while, then the central rsyslogd stopped
//            for OUTAGE seconds and started again: the relay queues' peak size on disk and the
//            time from the start until the backlog has arrived;
//   heavy    the same at R2 records a second a workstation, enough to pass the queue's memory
//            part, so that it spills to disk;
//   bursts   BURST lines appended at once to every module: records a second end to end (from
//            the first append until the last record is in the central file) and the central
//            rsyslogd's CPU seconds per 100,000 records;
// then lost, duplicated and out-of-order lines per module over the whole run.
//
//   centralRelayBench SOURCE_DIR PROGRAM [OUTAGE_SECONDS [BURST_LINES [R1 [R2]]]]
//   defaults: 60 s, 50000 lines a module, 200 and 1000 records a second a workstation
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/ops/relayScenario.h"

namespace {

using relayLab::RelayScenario;
using relayLab::RelayVariant;

// Lines a module every 10 ms for a rate of a workstation (two modules).
long linesPerRound(long perWorkstation) {
  return perWorkstation / 200 > 0 ? perWorkstation / 200 : 1;
}

bool run(const RelayVariant& variant, const std::string& sourceDir, const std::string& program,
         double outage, long burstLines, long steadyRate, long heavyRate) {
  RelayScenario scenario(variant, sourceDir, program, linesPerRound(steadyRate), 0.01);
  scenario.catchUpLimit = 900;
  if (!scenario.start()) {
    fprintf(stderr, "%s: %s\n", variant.name.c_str(), scenario.why().c_str());
    return false;
  }
  printf("%s: central outages at %ld, then %ld records/s a workstation\n", variant.name.c_str(),
         linesPerRound(steadyRate) * 200, linesPerRound(heavyRate) * 200);
  scenario.keepWriting(5);
  scenario.centralOutage(outage);
  scenario.setLines(linesPerRound(heavyRate));
  scenario.keepWriting(5);
  scenario.centralOutage(outage);
  double recordsPerSecond = 0, cpuPer100k = 0;
  const bool burstArrived = scenario.burst(burstLines, &recordsPerSecond, &cpuPer100k);
  const bool allArrived = scenario.finish(300);
  printf("%s", scenario.report().c_str());
  if (burstArrived) {
    printf(
        "  bursts of %ld lines to each of %zu modules: %.0f records/s end to end, central "
        "rsyslogd %.2f CPU s per 100,000 records\n",
        burstLines, scenario.modules().size(), recordsPerSecond, cpuPer100k);
  } else {
    printf("  bursts of %ld lines: not all arrived\n", burstLines);
  }
  printf("  largest workstation rsyslogd: %ld KiB resident\n", scenario.workstationDaemonPeakKib());
  if (!allArrived) printf("  the last lines did not all arrive\n");
  if (getenv("TMS_RELAY_LOGS") != nullptr) printf("%s", scenario.hostLogs().c_str());
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SOURCE_DIR PROGRAM [OUTAGE_SECONDS [BURST_LINES [R1 [R2]]]]\n",
            argv[0]);
    return 2;
  }
  const double outage = argc > 3 ? atof(argv[3]) : 60;
  const long burstLines = argc > 4 ? atol(argv[4]) : 50000;
  const long steadyRate = argc > 5 ? atol(argv[5]) : 200;
  const long heavyRate = argc > 6 ? atol(argv[6]) : 1000;
  bool ok = true;
  for (const RelayVariant& variant : {RelayVariant::relp(), RelayVariant::plainTcp()})
    ok &= run(variant, argv[1], argv[2], outage, burstLines, steadyRate, heavyRate);
  return ok ? 0 : 1;
}
