// Three workstations and one central host, each in a network namespace of its own, relaying
// the records of tmsTest with the packaged rsyslog files while the modules write 100 lines a
// second each, through what an operator meets: the central rsyslogd stopped and started
// again, a workstation's cable pulled (the connection is not closed, its packets vanish), a
// workstation's rsyslogd restarted, a workstation's tmsTest killed and started again.  At the
// end every line of every module is looked for in the central file.
//
// Over RELP the relay may lose nothing and every module's lines come in order; a line may come
// twice (RELP sends again what was not acknowledged, tmsTest sends again what it sent after
// its last saved position).  A line that never reached the workstation's rsyslogd (one sent
// to /dev/log in the instant that daemon stops) is no loss of the relay: it is counted apart,
// from the workstation's own file, and may be a round or two of the restart.  Plain TCP runs
// through the same events beside it and is reported, not held to that.  The outages last 10 s
// (central) and 5 s (link); TMS_RELAY_FULL=1 makes them 60 s and 30 s.
//
// A pair of central hosts (20-tmsTest-forward-pair.conf, each workstation relaying to both)
// goes through the loss of either host with records in flight: the primary killed and started
// again, its link cut while it runs, the secondary killed while the primary serves, a
// workstation's rsyslogd restarted and a workstation's tmsTest killed while the primary is
// away, and at last the primary stopped for good.  Every line must be at a central host, and
// at the end in the file of every host still in service; the short form runs the first and
// the last of these events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ops/opsHelpers.h"
#include "tests/ops/relayScenario.h"
#include "tests/support/e2e.h"
#include "tests/support/tempDir.h"

namespace {

using relayLab::ArrivalLedger;
using relayLab::EventFigure;
using relayLab::ModuleTally;
using relayLab::RelayScenario;
using relayLab::RelayVariant;
using relayLab::WhileAway;

bool fullRun() {
  const char* full = getenv("TMS_RELAY_FULL");
  return full != nullptr && std::string(full) == "1";
}

// The events, one after the other, with a few seconds of plain writing between them.
void runEvents(RelayScenario& scenario) {
  const double centralDown = fullRun() ? 60 : 10;
  const double linkDown = fullRun() ? 30 : 5;
  scenario.keepWriting(2);
  scenario.centralOutage(centralDown);
  scenario.keepWriting(2);
  scenario.linkCut(0, linkDown);
  scenario.keepWriting(2);
  scenario.daemonRestart(1);
  scenario.keepWriting(2);
  scenario.programKill(2);
  scenario.keepWriting(2);
}

void runPairEvents(RelayScenario& scenario) {
  const double down = fullRun() ? 60 : 10;
  scenario.keepWriting(2);
  scenario.centralKill(0, down);
  if (fullRun()) {
    scenario.keepWriting(2);
    scenario.centralLinkCut(0, 30);
    scenario.keepWriting(2);
    scenario.centralKill(1, down);
    scenario.keepWriting(2);
    scenario.centralKill(0, down, {WhileAway::DaemonRestart, 1});
    scenario.keepWriting(2);
    scenario.centralKill(0, down, {WhileAway::ProgramKill, 2});
  }
  scenario.keepWriting(2);
  scenario.centralStopForGood(0);
  scenario.keepWriting(fullRun() ? 30 : 5);
}

// tmsRecords: TMS_RECORDS, or the one built beside the program.
std::string recordsProgram() {
  const char* given = getenv("TMS_RECORDS");
  if (given != nullptr) return given;
  const std::string program = e2e::requiredEnv("TMS_PROGRAM");
  return program.substr(0, program.rfind('/') + 1) + "tmsRecords";
}

// Both central hosts' files read back with tmsRecords as one: every line shows as often as the
// host that has it most often has it (once, unless a resend put it twice into one file).
void expectReadBackAsOne(const RelayScenario& scenario) {
  TempDir dir("tms-readback");
  std::vector<std::string> args{recordsProgram(), "--raw"};
  for (const std::string& file : scenario.centralLogs()) args.push_back(file);
  const ops::RunResult run = ops::runCommand(args, dir.path() + "/records");
  ASSERT_EQ(0, run.exitStatus) << run.output.substr(0, 2000);
  ArrivalLedger readBack(dir.path() + "/records", scenario.modules());
  readBack.update();
  const std::vector<ModuleTally> tallies = scenario.tallies();
  long shown = 0, wrong = 0;
  for (size_t m = 0; m < tallies.size(); ++m) {
    for (long n = 1; n <= tallies[m].written; ++n) {
      shown += readBack.times(m, n);
      wrong += readBack.times(m, n) != scenario.mostAtOneHost(m, n);
    }
  }
  printf(
      "tmsRecords over both central files: %ld records, %ld lines shown other than once per "
      "host\n",
      shown, wrong);
  EXPECT_EQ(0, wrong) << "lines shown more or less often than the host holding them most";
  EXPECT_EQ(0, readBack.strangers());
}

void recordFigures(const std::string& prefix, const std::vector<ModuleTally>& tallies,
                   const std::vector<EventFigure>& events) {
  ModuleTally sum;
  for (const ModuleTally& t : tallies) {
    sum.written += t.written;
    sum.lost += t.lost;
    sum.lostBeforeRelay += t.lostBeforeRelay;
    sum.duplicates += t.duplicates;
    sum.outOfOrder += t.outOfOrder;
  }
  ::testing::Test::RecordProperty(prefix + "Written", static_cast<int>(sum.written));
  ::testing::Test::RecordProperty(prefix + "Lost", static_cast<int>(sum.lost));
  ::testing::Test::RecordProperty(prefix + "LostBeforeRelay",
                                  static_cast<int>(sum.lostBeforeRelay));
  ::testing::Test::RecordProperty(prefix + "Duplicated", static_cast<int>(sum.duplicates));
  ::testing::Test::RecordProperty(prefix + "OutOfOrder", static_cast<int>(sum.outOfOrder));
  for (size_t e = 0; e < events.size(); ++e) {
    const std::string number = std::to_string(e + 1);
    ::testing::Test::RecordProperty(prefix + "CatchUpMs" + number,
                                    static_cast<int>(events[e].catchUpSeconds * 1000));
    if (events[e].host < 0) continue;
    ::testing::Test::RecordProperty(prefix + "SwitchMs" + number,
                                    static_cast<int>(events[e].switchSeconds * 1000));
    ::testing::Test::RecordProperty(prefix + "ReturnMs" + number,
                                    static_cast<int>(events[e].returnSeconds * 1000));
    ::testing::Test::RecordProperty(prefix + "WholeMs" + number,
                                    static_cast<int>(events[e].wholeSeconds * 1000));
  }
}

// The checks of every module over RELP: it wrote, the relay lost none of its lines, and the
// workstation's rsyslogd, restarted once, lost at most what tmsTest sent as it went (tmsTest
// stops sending while it finds no daemon).  Returns the module's name for further checks.
std::string expectNothingLostByTheRelay(const RelayScenario& scenario,
                                        const std::vector<ModuleTally>& tallies, size_t m) {
  const ModuleTally& tally = tallies[m];
  const std::string module = scenario.modules()[m].workstation + " " + scenario.modules()[m].label;
  EXPECT_GT(tally.written, 1000) << module << " hardly wrote";
  EXPECT_EQ(0, tally.lost - tally.lostBeforeRelay) << module << ": lost by the relay";
  EXPECT_LE(tally.lostBeforeRelay, 5) << module << ": lost at the workstation";
  return module;
}

TEST(MultiHostRelayTest, RelpLosesNothingThroughOutagesAndRestarts) {
  RelayScenario scenario(RelayVariant::relp(), TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"), 1,
                         0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  runEvents(scenario);
  const bool allArrived = scenario.finish(120);
  const std::vector<EventFigure>& events = scenario.events();
  const std::string report = scenario.report();
  printf("%s", report.c_str());
  EXPECT_TRUE(allArrived) << "the last lines did not all arrive";

  const std::vector<ModuleTally> tallies = scenario.tallies();
  for (size_t m = 0; m < tallies.size(); ++m) {
    const std::string module = expectNothingLostByTheRelay(scenario, tallies, m);
    EXPECT_EQ(0, tallies[m].outOfOrder) << module;
  }
  ASSERT_EQ(4u, events.size()) << scenario.hostLogs();
  for (const EventFigure& event : events) {
    EXPECT_TRUE(event.caughtUp) << event.what << " was never caught up";
  }
  EXPECT_EQ(0, scenario.strangers()) << "records of no module, or mangled";
  recordFigures("relp", tallies, events);
  if (HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

TEST(MultiHostRelayTest, PairLosesNothingThroughTheLossOfEitherHost) {
  RelayScenario scenario(RelayVariant::relpPair(), TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"),
                         1, 0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  runPairEvents(scenario);
  const bool allArrived = scenario.finish(120);
  const std::vector<EventFigure>& events = scenario.events();
  const std::string report = scenario.report();
  printf("%s", report.c_str());
  EXPECT_TRUE(allArrived) << "the last lines did not all arrive";

  const std::vector<ModuleTally> tallies = scenario.tallies();
  // A host's loss leaves at most a RELP window (128 records a connection) to be sent again to
  // it, and a killed tmsTest sends again what it sent since its last saved position.
  const long twiceBound = 128 * static_cast<long>(events.size()) + 200;
  for (size_t m = 0; m < tallies.size(); ++m) {
    const std::string module = expectNothingLostByTheRelay(scenario, tallies, m);
    EXPECT_LE(tallies[m].duplicates, twiceBound) << module;
  }
  ASSERT_EQ(fullRun() ? 6u : 2u, events.size()) << scenario.hostLogs();
  for (const EventFigure& event : events) {
    EXPECT_TRUE(event.caughtUp) << event.what << " was never caught up";
    EXPECT_GE(event.switchSeconds, 0) << event.what << ": nothing came to the other host";
  }
  // The secondary, in service to the end, has every line, in order.  (A workstation's rsyslogd
  // restarted while the primary is away saves that relay's queue to disk, and sends the saved
  // part beside what comes after: the primary gets those lines late.)
  long lostEverywhere = 0;
  for (const ModuleTally& tally : tallies) lostEverywhere += tally.lost;
  EXPECT_EQ(lostEverywhere, scenario.missingAt(1)) << "the secondary's file is not whole";
  EXPECT_EQ(0, scenario.outOfOrderAt(1)) << "lines came late to the secondary";
  EXPECT_EQ(0, scenario.strangers()) << "records of no module, or mangled";
  expectReadBackAsOne(scenario);
  recordFigures("pair", tallies, events);
  if (HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

// Not held to losing nothing: reported beside RELP.  It must still come back after every
// event and keep every module's lines in order.
TEST(MultiHostRelayTest, PlainTcpThroughTheSameEvents) {
  RelayScenario scenario(RelayVariant::plainTcp(), TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"),
                         1, 0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  runEvents(scenario);
  scenario.finish(60);
  const std::vector<EventFigure>& events = scenario.events();
  const std::string report = scenario.report();
  printf("%s", report.c_str());
  ASSERT_EQ(4u, events.size()) << scenario.hostLogs();
  for (const EventFigure& event : events) {
    EXPECT_TRUE(event.caughtUp) << event.what << " was never caught up\n" << report;
  }
  for (const ModuleTally& tally : scenario.tallies()) EXPECT_EQ(0, tally.outOfOrder) << report;
  EXPECT_EQ(0, scenario.strangers());
  recordFigures("plainTcp", scenario.tallies(), events);
}

}  // namespace
