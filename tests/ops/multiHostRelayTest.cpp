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

// The pair's events, and what must hold after them; prefix names the figures.
void expectPairLosesNothing(const RelayVariant& variant, const std::string& prefix) {
  RelayScenario scenario(variant, TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"), 1, 0.01);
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
  recordFigures(prefix, tallies, events);
  if (::testing::Test::HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

TEST(MultiHostRelayTest, PairLosesNothingThroughTheLossOfEitherHost) {
  expectPairLosesNothing(RelayVariant::relpPair(), "pair");
}

TEST(MultiHostRelayTest, PairOverTlsLosesNothingThroughTheLossOfEitherHost) {
  expectPairLosesNothing(RelayVariant::relpPairTls(), "pairTls");
}

// The pair with relay queues small enough to fill within a second (their memory part and
// their disk part), and its counters read every second.
RelayVariant pairWithSmallQueues() {
  RelayVariant variant = RelayVariant::relpPair();
  variant.forwardText =
      relayLab::packagedRsyslogFile(TMS_SOURCE_DIR, variant.forwardFile,
                                    {{"queue.size=\"50000\"", "queue.size=\"100\""},
                                     {"queue.maxDiskSpace=\"1g\"", "queue.maxDiskSpace=\"64k\""},
                                     {"interval=\"60\"", "interval=\"1\""}});
  return variant;
}

// A host away long enough to fill its relay queues: the relay drops what does not fit and
// says how much, and nothing else on the workstation waits for it.
TEST(MultiHostRelayTest, AFullRelayQueueDropsWhatItCountsAndHoldsUpNothing) {
  const RelayVariant variant = pairWithSmallQueues();
  ASSERT_FALSE(variant.forwardText.empty()) << "the pair's queue sizes are no longer in its file";
  RelayScenario scenario(variant, TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"), 1, 0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  scenario.keepWriting(2);
  scenario.relayQueueFull(0, fullRun() ? 60 : 12);
  scenario.keepWriting(3);
  const bool allArrived = scenario.finish(120);
  printf("%s", scenario.report().c_str());
  EXPECT_TRUE(allArrived) << "the last lines did not all arrive";
  ASSERT_EQ(1u, scenario.events().size());
  const EventFigure& event = scenario.events()[0];
  EXPECT_TRUE(event.caughtUp);
  EXPECT_TRUE(event.otherFacilityArrived) << "a record of another facility waited for the relay";
  EXPECT_EQ(0, event.behindAtOtherHost) << "the secondary waited for the primary's relay";
  EXPECT_EQ(0, event.behindLocally) << "the workstations' own files waited for the relay";
  // What the primary never got is what its relays said they dropped, and the secondary and
  // the workstations' own files have it.
  const long dropped = scenario.droppedBy("tmsTest-relay-primary");
  const long missing = scenario.missingWithLocalCopy(0);
  printf("the primary's relays dropped %ld records by their count; the primary misses %ld lines\n",
         dropped, missing);
  EXPECT_GT(dropped, 0) << "the queues never filled, or the drops were not counted";
  EXPECT_LE(missing, dropped) << "lines lost otherwise than dropped and counted";
  // Counted but there: tmsTest's own records (no module's line), and a record the primary
  // wrote but had not acknowledged when it was killed, sent again into the full queue (one a
  // workstation, measured; at most a RELP window).
  EXPECT_LE(dropped, missing + scenario.localStrangers() + 128 * RelayScenario::Workstations)
      << "more counted than dropped";
  EXPECT_EQ(0, scenario.droppedBy("tmsTest-relay-secondary"));
  EXPECT_EQ(0, scenario.missingWithLocalCopy(1)) << "the secondary's file is not whole";
  for (const ModuleTally& tally : scenario.tallies())
    EXPECT_EQ(0, tally.lost - tally.lostBeforeRelay);
  EXPECT_EQ(0, scenario.strangers());
  RecordProperty("queueFullDropped", static_cast<int>(dropped));
  if (HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

// A workstation's rsyslogd restarted while both central hosts are away, then while one is:
// what waits in the relay queues is kept, but the records each relay was trying to send when
// the rsyslogd stopped are not (rsyslog cannot make that thread let go): the batch it took
// when the host went away.  Such a loss must be said in the workstation's rsyslogd's own log,
// and only the restarted workstation may lose lines.
TEST(MultiHostRelayTest, ARestartDuringAnOutageLosesOnlyWhatItSays) {
  RelayScenario scenario(RelayVariant::relpPair(), TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"),
                         1, 0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  const double down = fullRun() ? 60 : 10;
  scenario.keepWriting(2);
  scenario.centralOutage(down, {WhileAway::DaemonRestart, 1});
  scenario.keepWriting(2);
  scenario.centralKill(0, down, {WhileAway::DaemonRestart, 1});
  scenario.keepWriting(2);
  const bool allArrived = scenario.finish(120);
  printf("%s", scenario.report().c_str());
  EXPECT_TRUE(allArrived) << "the last lines did not all arrive";
  const long said = scenario.workstationNotes("need to do cooperative cancellation");
  for (int c = 0; c < scenario.centralHosts(); ++c) {
    const long lost = scenario.missingWithLocalCopy(c);
    printf(
        "central host %d misses %ld lines that the workstations' files hold; %ld cancellations "
        "said\n",
        c + 1, lost, said);
    if (lost > 0) {
      EXPECT_GT(said, 0) << "central host " << c + 1 << " misses lines nobody said were lost";
    }
    EXPECT_EQ(lost, scenario.missingWithLocalCopy(c, "ws2"))
        << "lost from a workstation not restarted";
  }
  EXPECT_EQ(0, scenario.strangers());
  RecordProperty("restartCancellations", static_cast<int>(said));
  if (HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

// The central host's file system full for a while: rsyslog 8.2302 cannot hold back the
// acknowledgement of a record it could not write, so the host loses those records.  Each
// must be said in its own log ("message lost"), and each is in its workstation's own file.
TEST(MultiHostRelayTest, ACentralHostOnAFullDiskSaysWhatItLoses) {
  RelayVariant variant = RelayVariant::relp();
  variant.centralDiskKib = 16384;
  RelayScenario scenario(variant, TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"), 1, 0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  scenario.keepWriting(2);
  scenario.centralDiskFull(6);
  scenario.keepWriting(2);
  const bool allArrived = scenario.finish(60);
  printf("%s", scenario.report().c_str());
  EXPECT_TRUE(allArrived) << "the last lines did not all arrive";
  const long lost = scenario.missingWithLocalCopy(0);
  const long said = scenario.centralNotes(0, "message lost");
  printf("the central host misses %ld lines; its own log says \"message lost\" %ld times\n", lost,
         said);
  EXPECT_GT(said, 0) << "the file system never filled";
  EXPECT_GT(scenario.centralNotes(0, "No space left on device"), 0);
  // The record cut short when the room ran out is one of those said; the first one written
  // when it came back is glued to it, a line that no reader takes for a record.
  printf("lines of the central file that are no record: %ld\n", scenario.strangers());
  EXPECT_LE(scenario.strangers(), 1);
  EXPECT_LE(said, lost) << "said lost, but there";
  EXPECT_LE(lost, said + scenario.strangers()) << "lost otherwise than said";
  RecordProperty("diskFullLost", static_cast<int>(lost));
  if (HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

// The TLS form through the events of RELP (nothing lost), then a central host impersonated.
// Before the events, senders that are no workstation of the site each try to write a record:
// each is refused, leaving nothing in the central file and a line in the central host's own
// log; one with a permitted certificate shows that a record of such a sender would be seen.
// The impostor gets nothing; rsyslog's relay then disables itself until its rsyslogd starts
// again (it says so), and loses what the modules wrote meanwhile (their own files keep it).
TEST(MultiHostRelayTest, TlsTakesOnlyTheSite) {
  RelayScenario scenario(RelayVariant::relpTls(), TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"),
                         1, 0.01);
  ASSERT_TRUE(scenario.start()) << scenario.why();
  const struct {
    RelayScenario::Stranger kind;
    const char* what;
    bool arrives;
  } senders[] = {{RelayScenario::Permitted, "a permitted certificate of the site", true},
                 {RelayScenario::NoCertificate, "no certificate", false},
                 {RelayScenario::OtherAuthority, "a certificate of another authority", false},
                 {RelayScenario::Expired, "an expired certificate", false},
                 {RelayScenario::NameNotPermitted, "a name not permitted", false},
                 {RelayScenario::PlainRelp, "plain RELP", false}};
  for (const auto& sender : senders) {
    std::string said;
    EXPECT_EQ(sender.arrives, scenario.strangerArrives(sender.kind, &said))
        << sender.what << "; the central host said:\n"
        << said;
    if (!sender.arrives) {
      EXPECT_NE("", said) << sender.what << ": refused without a word";
    }
    printf("a sender with %s: %s; the central host said: %s\n", sender.what,
           sender.arrives ? "arrived" : "refused", said.substr(0, said.find('\n')).c_str());
  }
  runEvents(scenario);
  const std::vector<ModuleTally> beforeImpostor = scenario.tallies();
  scenario.keepWriting(2);
  scenario.centralImpersonated(fullRun() ? 30 : 8);
  scenario.keepWriting(2);
  const bool allArrived = scenario.finish(120);
  const std::vector<EventFigure>& events = scenario.events();
  printf("%s", scenario.report().c_str());
  EXPECT_TRUE(allArrived) << "the last lines did not all arrive";
  for (size_t m = 0; m < beforeImpostor.size(); ++m) {
    const std::string module = expectNothingLostByTheRelay(scenario, beforeImpostor, m);
    EXPECT_EQ(0, beforeImpostor[m].outOfOrder) << module;
  }
  ASSERT_EQ(5u, events.size()) << scenario.hostLogs();
  for (const EventFigure& event : events)
    EXPECT_TRUE(event.caughtUp) << event.what << " was never caught up";
  const EventFigure& impersonated = events.back();
  EXPECT_EQ(0, impersonated.impostorRecords) << "the impostor got records";
  EXPECT_EQ(static_cast<int>(RelayScenario::Workstations), impersonated.relaysDisabled)
      << "a relay took the impostor, or refused it without a word";
  // Lost only what was written while the relay was disabled, and nothing the workstation's
  // own file does not have.
  const std::vector<ModuleTally> tallies = scenario.tallies();
  long lost = 0;
  for (size_t m = 0; m < tallies.size(); ++m) {
    const long window = impersonated.backlog[m] - impersonated.since[m];
    EXPECT_LE(tallies[m].lost - tallies[m].lostBeforeRelay, window);
    lost += tallies[m].lost - tallies[m].lostBeforeRelay;
  }
  printf("lost while the relays were disabled by the impostor: %ld lines\n", lost);
  EXPECT_EQ(0, scenario.strangers()) << "records mangled";
  recordFigures("tls", tallies, events);
  RecordProperty("tlsLostToImpostor", static_cast<int>(lost));
  if (HasFailure()) printf("%s", scenario.hostLogs().c_str());
}

// A workstation retired: the central host permits its workstations by a list of names, and
// the retired one, still holding a valid certificate of the site, is on it no longer.  Its
// record is refused with a line in the central host's own log; the others' arrive.
TEST(MultiHostRelayTest, ARetiredWorkstationOffThePermittedListIsRefused) {
  RelayVariant variant = RelayVariant::relpTls();
  variant.centralEdits = {{"tls.permittedPeer=[\"*.workstations.example\"]",
                           "tls.permittedPeer=[\"ws1.workstations.example\", "
                           "\"ws2.workstations.example\", \"ws3.workstations.example\"]"}};
  RelayScenario scenario(variant, TMS_SOURCE_DIR, e2e::requiredEnv("TMS_PROGRAM"), 1, 0.01);
  // Every workstation on the list gets its records in.
  ASSERT_TRUE(scenario.start()) << scenario.why();
  std::string said;
  // ws9.workstations.example: a certificate of the site, its name fits the pattern of the
  // packaged file but is not on the list.
  EXPECT_FALSE(scenario.strangerArrives(RelayScenario::Permitted, &said)) << said;
  EXPECT_NE(std::string::npos, said.find("ws9.workstations.example")) << said;
  printf("the retired workstation: the central host said: %s\n",
         said.substr(0, said.find('\n')).c_str());
  scenario.keepWriting(2);
  EXPECT_TRUE(scenario.finish(60));
  for (const ModuleTally& tally : scenario.tallies()) EXPECT_EQ(0, tally.lost);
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
