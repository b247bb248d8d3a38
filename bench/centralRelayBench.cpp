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
// then lost, duplicated and out-of-order lines per module over the whole run.  The pair of
// central hosts (every workstation relaying to both) goes through the same, with the primary
// killed (SIGKILL) instead of stopped, and the time until the next record at the secondary and
// back at the primary.
//
// rsyslog's own failover beside it (one queue on a ruleset with both relays, the second only
// while the first is suspended, dequeue batches of one record): the primary killed and started
// again, and then stopped for good, with the lines lost.
//
// The central host's queue, side by side (each a RELP relay to one central host whose
// tmsTest-central.conf has another queue): as shipped (none: RELP acknowledges a record once it
// is written), in memory spilling to disk, and with a tenth of the bursts: no queue with the
// file synced after every record, on disk with its bookkeeping written after every record, and
// the same with every write synced to the disk.  For each:
// the central rsyslogd's file held (written into a named pipe nobody reads, as to a disk that
// stopped answering) for 5 s of steady writing, the daemon killed and started again as it was,
// and the lines of those 5 s missing from its file; bursts as above, then bursts during which
// the central rsyslogd is killed and started again, and the lines of those bursts missing.
//
//   centralRelayBench SOURCE_DIR PROGRAM [OUTAGE_SECONDS [BURST_LINES [R1 [R2 [RUNS]]]]]
//   defaults: 60 s, 50000 lines a module, 200 and 1000 records a second a workstation, and
//   RUNS "relp,tcp,pair" (any of relp, tcp, pair, tls and pairtls for the TLS forms, failover,
//   and queues for the central queues)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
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

// The line of a run's bursts: their rate end to end and the central rsyslogd's CPU time.
void printBurst(RelayScenario& scenario, long burstLines, bool arrived, double recordsPerSecond,
                double cpuPer100k) {
  if (arrived) {
    printf(
        "  bursts of %ld lines to each of %zu modules: %.0f records/s end to end, central "
        "rsyslogd %.2f CPU s per 100,000 records\n",
        burstLines, scenario.modules().size(), recordsPerSecond, cpuPer100k);
  } else {
    printf("  bursts of %ld lines: not all arrived\n", burstLines);
  }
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
  const bool pair = scenario.centralHosts() > 1;
  scenario.keepWriting(5);
  if (pair) {
    scenario.centralKill(0, outage);
  } else {
    scenario.centralOutage(outage);
  }
  scenario.setLines(linesPerRound(heavyRate));
  scenario.keepWriting(5);
  if (pair) {
    scenario.centralKill(0, outage);
  } else {
    scenario.centralOutage(outage);
  }
  double recordsPerSecond = 0, cpuPer100k = 0;
  const bool burstArrived = scenario.burst(burstLines, &recordsPerSecond, &cpuPer100k);
  const bool allArrived = scenario.finish(300);
  printf("%s", scenario.report().c_str());
  printBurst(scenario, burstLines, burstArrived, recordsPerSecond, cpuPer100k);
  printf("  largest workstation rsyslogd: %ld KiB resident\n", scenario.workstationDaemonPeakKib());
  if (!allArrived) printf("  the last lines did not all arrive\n");
  if (getenv("TMS_RELAY_LOGS") != nullptr) printf("%s", scenario.hostLogs().c_str());
  fflush(stdout);
  return true;
}

// The central queue as shipped (none: RELP acknowledges a record once it is written) beside the
// other ways to hold what RELP has acknowledged.  Those that write to the disk for every record
// take a tenth of the burst (at most): they pass a few thousand records a second.
struct CentralQueue {
  RelayVariant variant;
  bool slow;
};

std::vector<CentralQueue> centralQueues() {
  const std::string shipped = "queue.type=\"Direct\"";
  const std::string onDisk =
      "queue.type=\"Disk\" queue.filename=\"tmsTest-central\" queue.checkpointInterval=\"1\"";
  struct Other {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    bool slow;
  };
  const std::vector<Other> others = {
      {"as shipped (Direct)", {}, false},
      {"LinkedList, spilling to disk",
       {{shipped,
         "queue.type=\"LinkedList\" queue.filename=\"tmsTest-central\" "
         "queue.maxDiskSpace=\"1g\" queue.saveOnShutdown=\"on\""}},
       false},
      {"Direct, the file synced after every record",
       {{"action(type=\"omfile\" file=", "action(type=\"omfile\" sync=\"on\" file="}},
       true},
      {"Disk, checkpointInterval 1", {{shipped, onDisk}}, true},
      {"Disk, checkpointInterval 1, syncQueueFiles",
       {{shipped, onDisk + " queue.syncQueueFiles=\"on\""}},
       true}};
  std::vector<CentralQueue> queues;
  for (size_t i = 0; i < others.size(); ++i) {
    RelayVariant variant = RelayVariant::relp();
    variant.name = std::string("RELP, central queue ") + others[i].name;
    variant.tag = "q" + std::to_string(i);
    variant.centralEdits = others[i].edits;
    queues.push_back({variant, others[i].slow});
  }
  return queues;
}

// rsyslog's failover between two central hosts, as its documentation sets it up, with the
// dequeue batch of one record that keeps a batch from being cut at the switch.
RelayVariant rsyslogFailover() {
  RelayVariant variant = RelayVariant::relpPair();
  variant.name = "rsyslog's failover (execOnlyWhenPreviousIsSuspended)";
  variant.tag = "fo";
  variant.forwardFile = "20-tmsTest-forward-failover.conf";
  variant.everyHostGetsAll = false;
  variant.forwardText = R"(module(load="omrelp")
ruleset(name="tmsTestFailover" queue.type="LinkedList" queue.filename="tmsTest-forward-failover"
        queue.size="50000" queue.maxDiskSpace="1g" queue.saveOnShutdown="on"
        queue.dequeueBatchSize="1") {
  action(type="omrelp" target="loghost-primary" port="2514" template="RSYSLOG_ForwardFormat"
         timeout="10" action.resumeRetryCount="0" action.resumeInterval="2")
  action(type="omrelp" target="loghost-secondary" port="2514" template="RSYSLOG_ForwardFormat"
         timeout="10" action.execOnlyWhenPreviousIsSuspended="on"
         action.resumeRetryCount="-1" action.resumeInterval="2" action.resumeIntervalMax="30")
}
local3.* call tmsTestFailover
)";
  return variant;
}

bool runFailover(const std::string& sourceDir, const std::string& program, double outage) {
  RelayScenario scenario(rsyslogFailover(), sourceDir, program, 1, 0.01);
  scenario.catchUpLimit = 60;
  if (!scenario.start()) {
    fprintf(stderr, "failover: %s\n", scenario.why().c_str());
    return false;
  }
  scenario.keepWriting(5);
  scenario.centralKill(0, outage);
  scenario.keepWriting(5);
  scenario.centralStopForGood(0);
  scenario.keepWriting(5);
  scenario.finish(120);
  printf("%s", scenario.report().c_str());
  if (getenv("TMS_RELAY_LOGS") != nullptr) printf("%s", scenario.hostLogs().c_str());
  fflush(stdout);
  return true;
}

bool runQueue(const RelayVariant& variant, const std::string& sourceDir, const std::string& program,
              long burstLines) {
  RelayScenario scenario(variant, sourceDir, program, 1, 0.01);
  scenario.catchUpLimit = 900;
  if (!scenario.start()) {
    fprintf(stderr, "%s: %s\n", variant.name.c_str(), scenario.why().c_str());
    return false;
  }
  scenario.keepWriting(2);
  const long held = scenario.killWithOutputHeld(5);
  double recordsPerSecond = 0, cpuPer100k = 0;
  const bool burstArrived = scenario.burst(burstLines, &recordsPerSecond, &cpuPer100k);
  const long missing = scenario.burstThroughKill(burstLines, 1);
  scenario.finish(300);
  printf("%s\n", variant.name.c_str());
  printBurst(scenario, burstLines, burstArrived, recordsPerSecond, cpuPer100k);
  printf("  central rsyslogd killed 1 s into the same bursts: %ld lines missing from its file\n",
         missing);
  printf(
      "  its file's writing held 5 s while 600 records a second came, then killed: %ld of "
      "those lines missing from its file\n",
      held);
  if (getenv("TMS_RELAY_LOGS") != nullptr) printf("%s", scenario.hostLogs().c_str());
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: %s SOURCE_DIR PROGRAM [OUTAGE_SECONDS [BURST_LINES [R1 [R2 [RUNS]]]]]\n",
            argv[0]);
    return 2;
  }
  const double outage = argc > 3 ? atof(argv[3]) : 60;
  const long burstLines = argc > 4 ? atol(argv[4]) : 50000;
  const long steadyRate = argc > 5 ? atol(argv[5]) : 200;
  const long heavyRate = argc > 6 ? atol(argv[6]) : 1000;
  std::istringstream runs(argc > 7 ? argv[7] : "relp,tcp,pair");
  bool ok = true;
  for (std::string name; std::getline(runs, name, ',');) {
    if (name == "relp") {
      ok &= run(RelayVariant::relp(), argv[1], argv[2], outage, burstLines, steadyRate, heavyRate);
    } else if (name == "tcp") {
      ok &= run(RelayVariant::plainTcp(), argv[1], argv[2], outage, burstLines, steadyRate,
                heavyRate);
    } else if (name == "pair") {
      ok &= run(RelayVariant::relpPair(), argv[1], argv[2], outage, burstLines, steadyRate,
                heavyRate);
    } else if (name == "tls") {
      ok &=
          run(RelayVariant::relpTls(), argv[1], argv[2], outage, burstLines, steadyRate, heavyRate);
    } else if (name == "pairtls") {
      ok &= run(RelayVariant::relpPairTls(), argv[1], argv[2], outage, burstLines, steadyRate,
                heavyRate);
    } else if (name == "failover") {
      ok &= runFailover(argv[1], argv[2], outage);
    } else if (name == "queues") {
      for (const CentralQueue& queue : centralQueues())
        ok &=
            runQueue(queue.variant, argv[1], argv[2],
                     queue.slow ? std::min(burstLines, std::max(1L, burstLines / 10)) : burstLines);
    } else {
      fprintf(stderr, "no such run: %s\n", name.c_str());
      return 2;
    }
  }
  return ok ? 0 : 1;
}
