/*
 * Runs fault scenarios against an rsyslog relay: simulated workstations forward numbered module
 * lines to one or more central hosts, and the lines found in each host's file are compared with
 * what was written. start() builds network, host shells, certificates, daemons and ledgers in that
 * order, and has to succeed before a fault method is called. A fault method opens a figure with
 * begin(), disturbs something, and on success closes it with ended(), which records how far the
 * writers had got and waits for those lines to arrive. finish() then stops the writers and derives
 * the per-event figures that report() prints. Most questions are answered from the ledgers, which
 * know just what their last update() read.
 */
#include "tests/ops/relayScenario.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/waiting.h"

namespace relayLab {

namespace {

// Modules are stored workstation by workstation, so dividing a module's index by this number gives
// its workstation. localLedger() depends on that layout.
const int ModulesPerWorkstation = 2;

// The central host's receive time stamps are wall-clock times: so are the events' ends.
double wallSeconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

// Takes an index from zero and names hosts from one: 0 gives "ws1".
std::string workstationName(int i) { return "ws" + std::to_string(i + 1); }

// Formats a measured time: 0.25 becomes "0.25 s" and 12.34 becomes "12.3 s". A negative value
// stands for something that did not happen and becomes "never".
std::string seconds(double value) {
  char text[32];
  snprintf(text, sizeof text, value < 1 ? "%.2f s" : "%.1f s", value);
  return value < 0 ? "never" : text;
}

}  // namespace

// Only lays out the modules and prepares their writers; no host or network exists until start().
// The outer loop runs over workstations, which gives modules_ the order that localLedger() divides
// by.
RelayScenario::RelayScenario(const RelayVariant& variant, const std::string& sourceDir,
                             const std::string& program, long lines, double periodSeconds)
    : variant_(variant), sourceDir_(sourceDir), program_(program), dir_("tms-relay") {
  for (int w = 0; w < Workstations; ++w) {
    for (int m = 0; m < ModulesPerWorkstation; ++m) {
      // Labels restart on each workstation: modA, modB. A module is therefore identified by
      // workstation and label together, or by its index in modules_.
      const std::string label = std::string("mod") + static_cast<char>('A' + m);
      modules_.push_back(
          {workstationName(w), label, dir_ / (workstationName(w) + "/modules/" + label)});
    }
  }
  writers_.reset(new ModuleWriters(modules_, lines, periodSeconds));
}

// Tears down in the reverse of the order of use. It also works after a start() that broke off,
// because the containers then hold just what had been made by that point.
RelayScenario::~RelayScenario() {
  writers_->stop();
  // The hosts go before the file systems their folders are on.
  workstations_.clear();
  centrals_.clear();
  // The hosts were built on references to these shells, so the shells have to outlive them.
  shells_.clear();
  unmountCentralDisks();
}

// Detaches lazily: with MNT_DETACH the mount leaves the tree at once even if something still has a
// file open on it. The list is emptied afterwards, so a second call does nothing.
void RelayScenario::unmountCentralDisks() {
  for (const std::string& disk : centralDisks_) umount2(disk.c_str(), MNT_DETACH);
  centralDisks_.clear();
}

// Adds a line to the timeline file, stamped with the seconds since start() began; hostLogs() shows
// it when something has to be explained.
void RelayScenario::note(const std::string& text) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%8.2f ", testSupport::nowSeconds() - started_);
  testSupport::appendTo(dir_ / "timeline", stamp + text + "\n");
}

// Brings the whole setup up step by step. The first step that fails leaves its explanation in why_
// and returns false; what was already made stays until the destructor runs.
bool RelayScenario::start() {
  started_ = testSupport::nowSeconds();
  // The process id in the tag keeps the names of two test processes running at the same time
  // apart.
  const std::string tag = "tms" + std::to_string(getpid()) + variant_.tag;
  network_.reset(new HostNetwork(tag, centralHosts(), Workstations, dir_ / "network.log"));
  if (!network_->ready()) {
    why_ = "the network could not be made:\n" + testSupport::readFile(dir_ / "network.log");
    return false;
  }
  std::vector<std::string> centralDirs;
  for (int c = 0; c < centralHosts(); ++c) {
    const std::string name = c == 0 ? "central" : "central" + std::to_string(c + 1);
    centralDirs.push_back(dir_ / name);
    mkdir(centralDirs.back().c_str(), 0755);
    // Made in this process's mount namespace before the host's, which starts as a copy of it:
    // both see the same file system.
    if (variant_.centralDiskKib > 0) {
      const std::string disk = centralDirs.back() + "/log";
      // The size limit is what lets centralDiskFull() run this host out of room quickly. A
      // centralDiskKib of 512 gives "size=512k,mode=755".
      const std::string options = "size=" + std::to_string(variant_.centralDiskKib) + "k,mode=755";
      if (mkdir(disk.c_str(), 0755) != 0 ||
          mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_ = "no file system of its own for " + name + "'s records";
        return false;
      }
      // Recorded only once the mount has succeeded, so that unmounting does not touch a directory
      // that was never mounted on.
      centralDisks_.push_back(disk);
    }
    // The shells of the central hosts come first in shells_, followed by those of the
    // workstations. Workstation w is therefore found at centralHosts() + w; with two central
    // hosts, the first workstation's shell is at index 2.
    shells_.emplace_back(new HostShell(network_->centralNamespace(c), name, centralDirs.back()));
  }
  for (int w = 0; w < Workstations; ++w) {
    const std::string hostDir = dir_ / workstationName(w);
    mkdir(hostDir.c_str(), 0755);
    mkdir((hostDir + "/modules").c_str(), 0755);
    shells_.emplace_back(
        new HostShell(network_->workstationNamespace(w), workstationName(w), hostDir));
  }
  // Checked after all shells have been created and before anything is run inside one.
  for (const auto& shell : shells_) {
    if (!shell->ready()) {
      why_ = "a host's namespaces could not be made";
      return false;
    }
  }
  // Certificates have to exist before the daemons are configured and started. Once one issue
  // fails, the flag in the loop conditions skips the remaining ones, so the openssl output ends
  // near the failure.
  if (variant_.tls) {
    mkdir((dir_ / "site-authority").c_str(), 0700);
    authority_.reset(new SiteCertificates(dir_ / "site-authority"));
    bool issued = authority_->ready();
    for (int c = 0; issued && c < centralHosts(); ++c)
      issued = authority_->issue(variant_.centralNames[c], centralDirs[c] + "/tls");
    for (int w = 0; issued && w < Workstations; ++w)
      issued = authority_->issue(workstationName(w) + ".workstations.example",
                                 dir_ / (workstationName(w) + "/tls"));
    if (!issued) {
      why_ = "the certificates could not be made:\n" +
             testSupport::readFile(dir_ / "site-authority/openssl.out");
      return false;
    }
  }
  std::vector<std::pair<std::string, std::string>> addresses;
  for (int c = 0; c < centralHosts(); ++c) {
    centrals_.emplace_back(new CentralHost(*shells_[c], centralDirs[c], sourceDir_,
                                           variant_.centralFiles, variant_.centralEdits,
                                           variant_.port));
    // Kept parallel to centrals_ and ledgers_: the same index means the same host in each.
    inService_.push_back(true);
    if (!centrals_[c]->configured() || !centrals_[c]->start()) {
      why_ = "a central host did not start:\n" + centrals_[c]->daemonOutput();
      return false;
    }
    // Pairs the host's certificate name with its network address; the workstations get the
    // complete list, which is why the central hosts are set up first.
    addresses.push_back({variant_.centralNames[c], HostNetwork::centralAddress(c)});
  }
  // The files are there before a workstation is started on their base paths, though nothing is
  // written to them yet.
  if (!writers_->createFiles()) {
    why_ = "the module files could not be made";
    return false;
  }
  for (int w = 0; w < Workstations; ++w) {
    std::vector<std::string> bases;
    for (const Module& module : modules_)
      if (module.workstation == workstationName(w)) bases.push_back(module.basePath);
    workstations_.emplace_back(new Workstation(
        *shells_[centralHosts() + w], dir_ / workstationName(w), sourceDir_, workstationName(w),
        variant_.forwardFile, variant_.forwardText, addresses, bases, program_));
    Workstation& host = *workstations_.back();
    if (!host.configured() || !host.startDaemon() || !host.startProgram()) {
      why_ = host.name() + " did not start:\n" + host.daemonOutput();
      return false;
    }
  }
  for (const auto& central : centrals_)
    ledgers_.emplace_back(new ArrivalLedger(central->logFile(), modules_));
  for (const auto& host : workstations_)
    localLedgers_.emplace_back(new ArrivalLedger(host->localLog(), modules_));
  writers_->start();
  note("writing");
  // Every module has been heard of at every central host.
  std::vector<long> first(modules_.size(), 1);
  if (!testSupport::waitFor(
          [&] {
            updateLedgers();
            return arrived(first);
          },
          60, 100)) {
    why_ = "no record reached a central host:\n" + hostLogs();
    return false;
  }
  note("every module arrived");
  return true;
}

// Reads on in the central hosts' logs only. The workstations' own logs are read separately by the
// methods that need them.
void RelayScenario::updateLedgers() {
  for (const auto& ledger : ledgers_) ledger->update();
}

// True if at least one central host holds line n, including a host that has since been stopped for
// good.
bool RelayScenario::arrivedAnywhere(size_t module, long n) const {
  for (const auto& ledger : ledgers_)
    if (ledger->has(module, n)) return true;
  return false;
}

// Target holds a line number per module. If the variant sends everything to every host, each host
// still in service must have reached it; otherwise it is enough that some host holds the target
// line itself. A target of 0 means nothing was written and is met at once.
bool RelayScenario::arrived(const std::vector<long>& target) const {
  if (variant_.everyHostGetsAll) {
    for (size_t c = 0; c < ledgers_.size(); ++c)
      if (inService_[c] && !ledgers_[c]->arrived(target)) return false;
    return true;
  }
  for (size_t m = 0; m < target.size(); ++m)
    if (target[m] > 0 && !arrivedAnywhere(m, target[m])) return false;
  return true;
}

// Sums what the last updateLedgers() found, without reading the logs again; localStrangers() does
// refresh its ledgers first.
long RelayScenario::strangers() const {
  long all = 0;
  for (const auto& ledger : ledgers_) all += ledger->strangers();
  return all;
}

long RelayScenario::localStrangers() const {
  long all = 0;
  for (const auto& local : localLedgers_) {
    local->update();
    all += local->strangers();
  }
  return all;
}

std::vector<std::string> RelayScenario::centralLogs() const {
  std::vector<std::string> files;
  for (const auto& central : centrals_) files.push_back(central->logFile());
  return files;
}

// Takes the maximum over the hosts, not the sum: a record held once by each of two hosts gives 1,
// while one host holding it twice gives 2.
int RelayScenario::mostAtOneHost(size_t module, long n) const {
  int most = 0;
  for (const auto& ledger : ledgers_) most = std::max(most, ledger->times(module, n));
  return most;
}

// Zero is passed as the written count because just the order figure of the tally is used here, not
// its losses.
long RelayScenario::outOfOrderAt(int c) const {
  long late = 0;
  for (size_t m = 0; m < modules_.size(); ++m) late += ledgers_[c]->tally(m, 0).outOfOrder;
  return late;
}

// Measures against what has been written at this moment, so lines still on their way count as
// missing while the writers run.
long RelayScenario::missingAt(int c) const {
  const std::vector<long> written = writers_->written();
  long missing = 0;
  for (size_t m = 0; m < modules_.size(); ++m) missing += ledgers_[c]->tally(m, written[m]).lost;
  return missing;
}

// Counts lines that reached a workstation's own log but not central host c, which places the loss
// in the relay and not before it. An empty workstation name includes all of them. Only the local
// ledgers are refreshed here; the central one is as old as its last update.
long RelayScenario::missingWithLocalCopy(int c, const std::string& workstation) const {
  for (const auto& local : localLedgers_) local->update();
  const std::vector<long> written = writers_->written();
  long missing = 0;
  for (size_t m = 0; m < modules_.size(); ++m)
    if (workstation.empty() || modules_[m].workstation == workstation)
      for (long n = 1; n <= written[m]; ++n)
        missing += !ledgers_[c]->has(m, n) && localLedger(m).has(m, n);
  return missing;
}

long RelayScenario::droppedBy(const std::string& relay) const {
  long dropped = 0;
  for (const auto& host : workstations_) dropped += host->droppedBy(relay);
  return dropped;
}

long RelayScenario::workstationNotes(const std::string& text) const {
  long count = 0;
  for (const auto& host : workstations_) count += host->notesOf(text);
  return count;
}

long RelayScenario::diskQueueBytes() const {
  long bytes = 0;
  for (const auto& host : workstations_) bytes += host->diskQueueBytes();
  return bytes;
}

// Arrival of the target is not enough: resent older lines may still be trickling in. The wait
// therefore ends only when the out-of-order count has also stood still for a second. If the target
// is met at 10.0 s and the last late line is seen at 10.3 s, it returns at about 11.3 s. Returns
// false once catchUpLimit has passed.
bool RelayScenario::waitForBacklog(const std::vector<long>& target, long* diskPeak) {
  // No count is negative, so the first pass that meets the target differs from this and starts the
  // quiet second.
  long late = -1;
  double quietSince = 0;
  return testSupport::waitFor(
      [&] {
        if (diskPeak != nullptr) *diskPeak = std::max(*diskPeak, diskQueueBytes());
        updateLedgers();
        if (!arrived(target)) return false;
        const long now = outOfOrderSoFar();
        if (now != late) {
          late = now;
          quietSince = testSupport::nowSeconds();
        }
        return testSupport::nowSeconds() - quietSince >= 1;
      },
      catchUpLimit, 100);
}

// Opens an event. The counts saved here also close the previous event, because finish() takes the
// differences between neighbouring entries. The returned reference is meant for use until the next
// begin(), which adds to the same container.
EventFigure& RelayScenario::begin(const std::string& what) {
  updateLedgers();
  countsAtStart_.push_back({outOfOrderSoFar(), duplicatesSoFar()});
  events_.push_back(EventFigure());
  events_.back().what = what;
  events_.back().since = events_.size() > 1 ? events_[events_.size() - 2].backlog
                                            : std::vector<long>(modules_.size(), 0);
  note(what);
  return events_.back();
}

// Closes an event once the fault is over. The time and the written counts are taken before
// waiting, so the backlog is fixed at that moment and lines written during the catch-up do not
// extend it.
void RelayScenario::ended(EventFigure& event) {
  event.endedAt = wallSeconds();
  event.backlog = writers_->written();
  note("over");
  event.caughtUp = waitForBacklog(event.backlog, &event.diskQueuePeakBytes);
  note(event.caughtUp ? "caught up" : "not caught up");
}

// Lets the time pass while sampling the relay queues' size on disk every 0.1 s. The peak is that
// of the samples, so a shorter spike can go unseen.
void RelayScenario::away(EventFigure& event, double seconds) {
  const double until = testSupport::nowSeconds() + seconds;
  while (testSupport::nowSeconds() < until) {
    event.diskQueuePeakBytes = std::max(event.diskQueuePeakBytes, diskQueueBytes());
    testSupport::sleepSeconds(0.1);
  }
}

// Stays at -1 if there is no workstation to ask.
long RelayScenario::workstationDaemonPeakKib() const {
  long peak = -1;
  for (const auto& host : workstations_) peak = std::max(peak, host->daemonPeakKib());
  return peak;
}

void RelayScenario::keepWriting(double seconds) {
  testSupport::sleepSeconds(seconds);
  updateLedgers();
}

// Stops all central hosts at once, so there is no host left to switch to and no single host is set
// on the event. The extra disturbance comes half way: for 20 s that is 10 s, the disturbance, then
// 10 s more.
void RelayScenario::centralOutage(double seconds, WhileAway during) {
  std::string what = "central rsyslogd stopped " + std::to_string(static_cast<int>(seconds)) + " s";
  if (during.what == WhileAway::DaemonRestart)
    what += ", " + workstationName(during.workstation) + "'s rsyslogd restarted meanwhile";
  EventFigure& event = begin(what);
  for (const auto& central : centrals_) central->stop();
  away(event, seconds / 2);
  happen(during);
  away(event, seconds / 2);
  for (const auto& central : centrals_) {
    if (!central->start()) {
      note("central did not start again:\n" + central->daemonOutput());
      return;
    }
  }
  ended(event);
}

// If the link cannot be cut or restored, the method leaves without ended(), and the event stays in
// the list without a backlog.
void RelayScenario::linkCut(int workstation, double seconds) {
  EventFigure& event = begin(workstationName(workstation) + "'s link cut " +
                             std::to_string(static_cast<int>(seconds)) + " s");
  if (!network_->cutLink(workstation)) return;
  away(event, seconds);
  if (!network_->restoreLink(workstation)) return;
  ended(event);
}

namespace {

std::string centralName(int c) { return c == 0 ? "the primary" : "the secondary"; }

}  // namespace

// Kills one central host while any others keep running, which is why the event names its host:
// measureHost() then works out the switch away from it and its return.
void RelayScenario::centralKill(int c, double seconds, WhileAway during) {
  std::string what = centralName(c) + " killed " + std::to_string(static_cast<int>(seconds)) + " s";
  if (during.what == WhileAway::DaemonRestart)
    what += ", " + workstationName(during.workstation) + "'s rsyslogd restarted meanwhile";
  if (during.what == WhileAway::ProgramKill)
    what += ", " + workstationName(during.workstation) + "'s tmsTest SIGKILLed meanwhile";
  EventFigure& event = begin(what);
  event.host = c;
  // Taken just before the kill, so a record that reaches the other host right afterwards still
  // counts as coming after the loss.
  event.lostAt = wallSeconds();
  centrals_[c]->kill();
  away(event, seconds / 2);
  happen(during);
  away(event, seconds / 2);
  if (!centrals_[c]->start()) {
    note("central did not start again:\n" + centrals_[c]->daemonOutput());
    return;
  }
  // Set before ended(), and only after a successful start; without it measureHost() leaves the
  // return figures alone.
  event.returned = true;
  ended(event);
}

// Carries out the disturbance in the middle of an outage. The host is looked up before the kind is
// examined, so during.workstation must be a valid index even for Nothing.
void RelayScenario::happen(const WhileAway& during) {
  Workstation& host = *workstations_[during.workstation];
  switch (during.what) {
    case WhileAway::Nothing:
      return;
    case WhileAway::DaemonRestart:
      note("restarting " + workstationName(during.workstation) + "'s rsyslogd");
      host.stopDaemon();
      if (!host.startDaemon()) note("workstation daemon did not start again");
      return;
    case WhileAway::ProgramKill:
      note("killing " + workstationName(during.workstation) + "'s tmsTest");
      host.killProgram();
      // This second comes on top of the outage's own length.
      testSupport::sleepSeconds(1);
      if (!host.startProgram()) note("tmsTest did not start again");
      return;
  }
}

// Keeps a central host away long enough for its relay queues to fill, then checks that other
// traffic still flows. For 20 s: 10 s pass, the probe is logged, 7 s pass, the written counts are
// noted, 3 s pass, and the lag is counted. Below 6 s the middle wait is negative and ends at once.
void RelayScenario::relayQueueFull(int c, double seconds) {
  EventFigure& event =
      begin(centralName(c) + " killed " + std::to_string(static_cast<int>(seconds)) +
            " s, its relay queues full");
  event.host = c;
  event.lostAt = wallSeconds();
  centrals_[c]->kill();
  const std::string probe = "another facility while " + centralName(c) + " is away";
  const double measured = 3;  // lines older than this must be everywhere else at the end
  away(event, seconds / 2);
  note("a record of facility user on " + workstationName(0));
  if (!workstations_[0]->logOtherFacility(probe)) note("logger failed");
  away(event, seconds / 2 - measured);
  // Lines up to here have had three seconds to travel when they are checked; newer ones are left
  // out because they may just be in transit.
  const std::vector<long> earlier = writers_->written();
  away(event, measured);
  updateLedgers();
  for (const auto& local : localLedgers_) local->update();
  event.otherFacilityArrived = workstations_[0]->otherFacilityHas(probe);
  event.behindAtOtherHost = 0;
  for (size_t other = 0; other < ledgers_.size(); ++other)
    if (static_cast<int>(other) != c)
      event.behindAtOtherHost += notYetAt(*ledgers_[other], earlier);
  event.behindLocally = 0;
  // Each module is written on one workstation and so can be in that workstation's log only. The
  // target is zero but for module m, which makes notYetAt() look at that module alone: for m = 1
  // of four it is {0, earlier[1], 0, 0}.
  for (size_t m = 0; m < modules_.size(); ++m) {
    std::vector<long> one(modules_.size(), 0);
    one[m] = earlier[m];
    event.behindLocally += notYetAt(localLedger(m), one);
  }
  if (!centrals_[c]->start()) {
    note("central did not start again:\n" + centrals_[c]->daemonOutput());
    return;
  }
  event.returned = true;
  // The lines written as it came back may have found its queues still full: the event ends
  // once they have room again, and its catch-up is that of the lines written by then.
  testSupport::sleepSeconds(measured);
  ended(event);
}

long RelayScenario::notYetAt(const ArrivalLedger& ledger, const std::vector<long>& upTo) const {
  long missing = 0;
  for (size_t m = 0; m < upTo.size(); ++m)
    for (long n = 1; n <= upTo[m]; ++n) missing += !ledger.has(m, n);
  return missing;
}

// Puts another rsyslogd in the primary's place, with a certificate from the site's own authority
// but under a different name. What is tested is thus the check of the name. It needs a variant
// with TLS, as there is no authority otherwise.
void RelayScenario::centralImpersonated(double seconds) {
  EventFigure& event =
      begin("the central host impersonated " + std::to_string(static_cast<int>(seconds)) + " s");
  event.host = 0;
  event.lostAt = wallSeconds();
  const std::string dir = dir_ / "impostor";
  mkdir(dir.c_str(), 0755);
  if (!authority_ || !authority_->issue("impostor.example", dir + "/tls")) return;
  // The impostor runs in the same host shell and on the same port, so the real daemon has to
  // release the port first.
  centrals_[0]->stop();
  {
    CentralHost impostor(*shells_[0], dir, sourceDir_, variant_.centralFiles, variant_.centralEdits,
                         variant_.port);
    if (!impostor.configured() || !impostor.start()) {
      note("the impostor did not start:\n" + impostor.daemonOutput());
      return;
    }
    away(event, seconds);
    impostor.stop();
    // A ledger of its own counts what the impostor received, so that these records do not mix with
    // those of the real host.
    ArrivalLedger got(impostor.logFile(), modules_);
    got.update();
    event.impostorRecords = got.records();
  }
  if (!centrals_[0]->start()) {
    note("central did not start again:\n" + centrals_[0]->daemonOutput());
    return;
  }
  event.returned = true;
  // A workstation whose daemon has reported a disabled action is restarted so that its relay works
  // again before the catch-up is timed; the others are left running.
  for (const auto& host : workstations_) {
    if (host->notesOf("DISABLING action") == 0) continue;
    ++event.relaysDisabled;
    note("restarting " + host->name() + "'s rsyslogd, its relay disabled");
    host->stopDaemon();
    if (!host->startDaemon()) note("workstation daemon did not start again");
  }
  ended(event);
}

// Sets up a separate rsyslogd with the chosen kind of credentials, sends one record to the first
// central host and tells whether it turned up in that host's file. What the host's daemon printed
// meanwhile goes to *said, or the reason if the setup failed. Kinds other than PlainRelp need a
// variant with TLS, since they use authority_.
bool RelayScenario::strangerArrives(Stranger kind, std::string* said) {
  // The counter gives each attempt its own directory and its own text, so a record from an earlier
  // attempt cannot be mistaken for this one.
  const std::string dir = dir_ / ("stranger" + std::to_string(++strangers_));
  mkdir(dir.c_str(), 0755);
  const std::string tls = dir + "/tls";
  bool made = true;
  std::string params;
  if (kind != PlainRelp) {
    SiteCertificates* other = nullptr;
    std::unique_ptr<SiteCertificates> stranger;
    if (kind == OtherAuthority) {
      mkdir((dir + "/other-authority").c_str(), 0700);
      stranger.reset(new SiteCertificates(dir + "/other-authority"));
      other = stranger.get();
    }
    // NameNotPermitted differs from a regular workstation in its domain alone; the authority that
    // signs it is the site's.
    const std::string name =
        kind == NameNotPermitted ? "ws9.elsewhere.example" : "ws9.workstations.example";
    if (kind == NoCertificate)
      made = authority_->trustOnly(tls);
    else if (other != nullptr)
      made = other->ready() && other->issue(name, tls) && authority_->trustOnly(tls);
    else
      made = authority_->issue(name, tls, kind == Expired);
    params = " tls=\"on\" tls.authMode=\"name\" tls.permittedPeer=[\"" + variant_.centralNames[0] +
             "\"] tls.caCert=\"" + tls + "/ca.pem\"";
    // Without this part the client still speaks TLS and checks the server, but presents no
    // certificate of its own.
    if (kind != NoCertificate)
      params += " tls.myCert=\"" + tls + "/host.pem\" tls.myPrivKey=\"" + tls + "/host.key\"";
  }
  const std::string socket = dir + "/in.sock";
  const std::string config =
      "global(workDirectory=\"" + dir + "\")\nmodule(load=\"imuxsock\" SysSock.Use=\"off\")\n" +
      "input(type=\"imuxsock\" socket=\"" + socket + "\")\n" +
      "module(load=\"omrelp\" tls.tlslib=\"openssl\")\n" +
      "local3.* action(type=\"omrelp\" target=\"" + HostNetwork::centralAddress(0) + "\" port=\"" +
      std::to_string(variant_.port) + "\"" + params + ")\n";
  if (!made || !testSupport::writeFile(dir + "/rsyslog.conf", config)) {
    *said = "the stranger could not be set up";
    return false;
  }
  // Remembered so that its length can later separate the new output from the old.
  const std::string before = centrals_[0]->daemonOutput();
  const std::string text = "stranger " + std::to_string(strangers_) + " writes";
  const std::string out = dir + "/rsyslogd.out";
  // Runs in the first workstation's shell, whose index follows the central hosts' shells, so the
  // connection comes from a workstation's network.
  testSupport::ChildProcess daemon(
      shells_[centralHosts()]->inside(
          {"rsyslogd", "-n", "-f", dir + "/rsyslog.conf", "-i", dir + "/rsyslogd.pid"}),
      testSupport::ChildProcess::Setup::toFiles(out, out));
  struct stat st;
  // The daemon creates the socket while starting up; logger can deliver nothing before it exists.
  if (!testSupport::waitFor([&] { return stat(socket.c_str(), &st) == 0; }, 30)) {
    *said = "the stranger's rsyslogd did not start:\n" + testSupport::readFile(out);
    return false;
  }
  const std::string loggerOut = dir + "/logger.out";
  testSupport::ChildProcess logger(
      {"logger", "-u", socket, "-p", "local3.warning", "-t", "tmsTest", text},
      testSupport::ChildProcess::Setup::toFiles(loggerOut, loggerOut));
  logger.waitFor(10);
  // Until the record is there, or for a few seconds (the refusal is said at once).
  const bool arrived = testSupport::waitFor(
      [&] {
        return testSupport::readFile(centrals_[0]->logFile()).find(text) != std::string::npos;
      },
      5, 100);
  daemon.stop();
  const std::string after = centrals_[0]->daemonOutput();
  *said = after.size() > before.size() ? after.substr(before.size()) : std::string();
  note(text + (arrived ? ": arrived" : ": refused"));
  return arrived;
}

// Fills the file system that holds the primary's log by writing a second file next to it. It
// belongs with a variant whose centralDiskKib is set, as the size of that file system is what
// bounds the filling.
void RelayScenario::centralDiskFull(double seconds) {
  EventFigure& event =
      begin("the central file system full " + std::to_string(static_cast<int>(seconds)) + " s");
  const std::string filler = centrals_[0]->logFile() + ".filler";
  FILE* file = fopen(filler.c_str(), "w");
  if (file == nullptr) return;
  static const char block[65536] = {};
  // A short write is the sign that there is no room left, and is what ends the loop.
  while (fwrite(block, 1, sizeof block, file) == sizeof block) {
  }
  fclose(file);
  note("file system full");
  away(event, seconds);
  unlink(filler.c_str());
  // The first record written after the room came back may be glued to the one cut short
  // when the room ran out: the event ends a second later, with a line that is whole.
  away(event, 1);
  ended(event);
}

// Unlike centralKill(), the daemon keeps running and just becomes unreachable, so nothing has to
// be started again afterwards.
void RelayScenario::centralLinkCut(int c, double seconds) {
  EventFigure& event =
      begin(centralName(c) + "'s link cut " + std::to_string(static_cast<int>(seconds)) + " s");
  event.host = c;
  event.lostAt = wallSeconds();
  if (!network_->cutCentralLink(c)) return;
  away(event, seconds);
  if (!network_->restoreCentralLink(c)) return;
  event.returned = true;
  ended(event);
}

void RelayScenario::centralStopForGood(int c) {
  EventFigure& event = begin(centralName(c) + " stopped for good");
  event.host = c;
  event.lostAt = wallSeconds();
  centrals_[c]->stop();
  // Has to come before ended(): where every host gets everything, arrived() would otherwise wait
  // for lines this host can no longer receive. The event's returned flag is left unset, so no
  // return is measured.
  inService_[c] = false;
  ended(event);
}

// The module program keeps running and writing while its workstation's daemon is down.
void RelayScenario::daemonRestart(int workstation) {
  EventFigure& event = begin(workstationName(workstation) + "'s rsyslogd restarted");
  Workstation& host = *workstations_[workstation];
  host.stopDaemon();
  if (!host.startDaemon()) {
    note("workstation daemon did not start again:\n" + host.daemonOutput());
    return;
  }
  ended(event);
}

void RelayScenario::programKill(int workstation) {
  EventFigure& event =
      begin(workstationName(workstation) + "'s tmsTest SIGKILLed, started 1 s later");
  Workstation& host = *workstations_[workstation];
  host.killProgram();
  // What a service manager that restarts the program after a second would do.
  testSupport::sleepSeconds(1);
  if (!host.startProgram()) return;
  ended(event);
}

// Measures throughput from an idle relay: writers stopped, backlog drained, then the same number
// of lines for each module. With 5000 lines and 4 modules that is 20000 records; if the last
// arrives after 4 s the rate is 5000 per second, and 0.5 s of CPU time becomes 2.5 s per 100000.
// The steady writers are not started again here, and the results are set only on success.
bool RelayScenario::burst(long lines, double* recordsPerSecond, double* cpuPer100k) {
  writers_->stop();
  // Older records still arriving would be charged to the burst's time and CPU use.
  if (!waitForBacklog(writers_->written(), nullptr)) return false;
  const double cpuBefore = centrals_[0]->cpuSeconds();
  EventFigure& event = begin("bursts of " + std::to_string(lines) + " lines to each module");
  const double from = wallSeconds();
  if (!writers_->appendToEach(lines)) return false;
  // The burst's end is its last append; its catch-up is the time it took to arrive.
  ended(event);
  if (!event.caughtUp) return false;
  updateLedgers();
  const double records = static_cast<double>(lines) * static_cast<double>(modules_.size());
  double last = 0;
  // Looks for the arrival of each module's final line at each host and keeps the latest, so the
  // slowest host sets the rate.
  for (const auto& ledger : ledgers_) {
    for (size_t m = 0; m < modules_.size(); ++m)
      last = std::max(last, ledger->lastArrival(m, event.backlog[m]));
  }
  *recordsPerSecond = records / (last - from);
  // The primary's: every central host of a pair takes every record.
  *cpuPer100k = (centrals_[0]->cpuSeconds() - cpuBefore) / records * 100000;
  return true;
}

// Tests what the primary loses if it is killed while its output file is held. The hold is changed
// only while the daemon is down. Returns the number of lines of this event missing from the
// primary's file, or -1 if a step failed.
long RelayScenario::killWithOutputHeld(double seconds) {
  CentralHost& central = *centrals_[0];
  EventFigure& event = begin("the primary's file held " +
                             std::to_string(static_cast<int>(seconds)) + " s, then killed");
  event.host = 0;
  const std::vector<long> before = writers_->written();
  central.stop();
  if (!central.holdOutput(true) || !central.start()) return -1;
  away(event, seconds);
  event.lostAt = wallSeconds();
  central.kill();
  if (!central.holdOutput(false) || !central.start()) return -1;
  event.returned = true;
  ended(event);
  long missing = 0;
  for (size_t m = 0; m < modules_.size(); ++m) {
    for (long n = before[m] + 1; n <= event.backlog[m]; ++n) missing += !ledgers_[0]->has(m, n);
  }
  return missing;
}

// Kills the primary from a second thread while this one is still appending, then counts the
// burst's lines missing from its file. Returns -1 if the earlier backlog did not drain or the
// appending failed.
long RelayScenario::burstThroughKill(long lines, double killAfter) {
  writers_->stop();
  if (!waitForBacklog(writers_->written(), nullptr)) return -1;
  const std::vector<long> before = writers_->written();
  EventFigure& event =
      begin("bursts of " + std::to_string(lines) + " lines to each module, the primary killed " +
            seconds(killAfter) + " into them");
  event.host = 0;
  // The thread writes to the event and uses killAfter by reference; this thread leaves the event
  // alone until the join.
  std::thread killer([&] {
    testSupport::sleepSeconds(killAfter);
    event.lostAt = wallSeconds();
    centrals_[0]->kill();
    note("primary killed");
    testSupport::sleepSeconds(2);
    if (!centrals_[0]->start()) note("primary did not start again");
    event.returned = true;
  });
  const bool appended = writers_->appendToEach(lines);
  // Joined before the result of appending is looked at, because leaving with a joinable
  // std::thread would end the process.
  killer.join();
  if (!appended) return -1;
  ended(event);
  updateLedgers();
  long missing = 0;
  for (size_t m = 0; m < modules_.size(); ++m) {
    for (long n = before[m] + 1; n <= event.backlog[m]; ++n) missing += !ledgers_[0]->has(m, n);
  }
  return missing;
}

// Called once after the last event; it completes the figures that report() prints. The result
// tells whether everything written arrived within limitSeconds, which replaces the usual catch-up
// limit for this one wait.
bool RelayScenario::finish(double limitSeconds) {
  writers_->stop();
  note("writing stopped");
  const double saved = catchUpLimit;
  catchUpLimit = limitSeconds;
  const bool all = waitForBacklog(writers_->written(), nullptr);
  catchUpLimit = saved;
  // A resend still under way would add duplicates.
  testSupport::sleepSeconds(2);
  updateLedgers();
  for (const auto& local : localLedgers_) local->update();
  note("finished");
  // Each event's late lines and duplicates are those that came until the next one began.
  countsAtStart_.push_back({outOfOrderSoFar(), duplicatesSoFar()});
  // The entry added above gives the last event an end as well. With saved counts of {0,0}, {7,2}
  // and {7,5}, the first event gets 7 late and 2 duplicates, the second 0 and 3.
  for (size_t e = 0; e < events_.size(); ++e) {
    EventFigure& event = events_[e];
    event.late = countsAtStart_[e + 1].first - countsAtStart_[e].first;
    event.duplicates = countsAtStart_[e + 1].second - countsAtStart_[e].second;
    if (event.host >= 0) measureHost(event);
    if (!event.caughtUp) continue;
    // The last of the lines written by the end, where it came first.
    double last = event.endedAt;
    // For each line the earliest arrival at any host counts, and the latest of these ends the
    // catch-up. Lines first seen at 100.2 and 103.5 after an end at 101.0 give 2.5 s. As the
    // search starts from endedAt, the result cannot be negative.
    for (size_t m = 0; m < modules_.size(); ++m) {
      for (long n = 1; n <= event.backlog[m]; ++n) {
        double first = 0;
        for (const auto& ledger : ledgers_) {
          const double at = ledger->firstArrival(m, n);
          if (at > 0 && (first == 0 || at < first)) first = at;
        }
        last = std::max(last, first);
      }
    }
    event.catchUpSeconds = last - event.endedAt;
  }
  return all;
}

// The switch: the next record at another central host in service after the loss.  The return:
// the host's first record after the event's end, and the moment it held every line written by
// then.
void RelayScenario::measureHost(EventFigure& event) const {
  // Zero means no arrival found yet, which is why the comparisons test for it before taking the
  // minimum.
  double next = 0;
  for (size_t c = 0; c < ledgers_.size(); ++c) {
    if (static_cast<int>(c) == event.host) continue;
    const double at = ledgers_[c]->firstArrivalAfter(event.lostAt);
    if (at > 0 && (next == 0 || at < next)) next = at;
  }
  if (next > 0) event.switchSeconds = next - event.lostAt;
  // A host that stayed away has a switch time at most; the rest is about its return.
  if (!event.returned) return;
  const ArrivalLedger& ledger = *ledgers_[event.host];
  const double back = ledger.firstArrivalAfter(event.endedAt);
  if (back > 0) event.returnSeconds = back - event.endedAt;
  double whole = event.endedAt;
  for (size_t m = 0; m < modules_.size(); ++m) {
    const long from = m < event.since.size() ? event.since[m] : 0;
    for (long n = from + 1; n <= event.backlog[m]; ++n) {
      // A line missing here counts against the host only if another one has it; a line lost
      // everywhere is passed over.
      if (!ledger.has(m, n)) {
        event.missingAtHost += arrivedAnywhere(m, n);
        continue;
      }
      whole = std::max(whole, ledger.firstArrival(m, n));
    }
  }
  // Lines lost everywhere (never at the workstation's rsyslogd) do not keep it from being whole.
  if (event.missingAtHost == 0) event.wholeSeconds = whole - event.endedAt;
}

// Duplicates and late lines are added up per host, but receipt is judged over all hosts together:
// a line held by two hosts is received once, and it is lost only if none has it.
ModuleTally RelayScenario::tally(size_t module, long written) const {
  ModuleTally sum;
  sum.written = written;
  for (const auto& ledger : ledgers_) {
    const ModuleTally one = ledger->tally(module, written);
    sum.duplicates += one.duplicates;
    sum.outOfOrder += one.outOfOrder;
  }
  for (long n = 1; n <= written; ++n) {
    const bool seen = arrivedAnywhere(module, n);
    sum.received += seen;
    sum.lost += !seen;
  }
  return sum;
}

// Splits the losses further: a line that is missing from the workstation's own log as well was
// lost before the relay. The ledgers are taken as they are, so they should have been updated
// first, as finish() does.
std::vector<ModuleTally> RelayScenario::tallies() const {
  const std::vector<long> written = writers_->written();
  std::vector<ModuleTally> all;
  for (size_t m = 0; m < modules_.size(); ++m) {
    ModuleTally sum = tally(m, written[m]);
    // Stops as soon as as many gaps have been found as tally() counted, which skips the scan
    // entirely for a module without losses.
    for (long n = 1, counted = 0; n <= written[m] && counted < sum.lost; ++n) {
      if (arrivedAnywhere(m, n)) continue;
      ++counted;
      sum.lostBeforeRelay += !localLedger(m).has(m, n);
    }
    all.push_back(sum);
  }
  return all;
}

long RelayScenario::outOfOrderSoFar() const {
  long late = 0;
  for (const auto& ledger : ledgers_)
    for (size_t m = 0; m < modules_.size(); ++m) late += ledger->tally(m, 0).outOfOrder;
  return late;
}

long RelayScenario::duplicatesSoFar() const {
  long again = 0;
  for (const auto& ledger : ledgers_)
    for (size_t m = 0; m < modules_.size(); ++m) again += ledger->tally(m, 0).duplicates;
  return again;
}

// Integer division turns the module's index into its workstation's: modules 2 and 3 both give
// ledger 1.
const ArrivalLedger& RelayScenario::localLedger(size_t module) const {
  return *localLedgers_[module / ModulesPerWorkstation];
}

// Reads figures that finish() fills in, so it belongs after it. The table comes first, then a line
// per event, and a summary per host if there are several.
std::string RelayScenario::report() const {
  std::string text = variant_.name +
                     ":\n  module     written  lost (before the relay)  duplicated  out of order\n";
  const std::vector<ModuleTally> all = tallies();
  for (size_t m = 0; m < all.size(); ++m) {
    char line[128];
    snprintf(line, sizeof line, "  %-3s %-4s %9ld %5ld %19ld %11ld %13ld\n",
             modules_[m].workstation.c_str(), modules_[m].label.c_str(), all[m].written,
             all[m].lost, all[m].lostBeforeRelay, all[m].duplicates, all[m].outOfOrder);
    text += line;
  }
  for (const EventFigure& event : events_) {
    text += "  " + event.what + ": caught up after " + seconds(event.catchUpSeconds) + ", " +
            std::to_string(event.late) + " lines late, " + std::to_string(event.duplicates) +
            " twice";
    if (event.diskQueuePeakBytes > 0)
      text +=
          ", relay queues on disk at most " + std::to_string(event.diskQueuePeakBytes) + " bytes";
    if (event.host >= 0) {
      text += "; next record at the other host " + seconds(event.switchSeconds) + " after the loss";
      if (event.returned)
        text += ", back: first record " + seconds(event.returnSeconds) + ", every line " +
                seconds(event.wholeSeconds) + " after its return";
      if (event.missingAtHost > 0)
        text += " (" + std::to_string(event.missingAtHost) + " lines it never got)";
    }
    text += "\n";
  }
  if (centralHosts() > 1) {
    for (int c = 0; c < centralHosts(); ++c)
      text += "  central host " + std::to_string(c + 1) + (inService_[c] ? "" : " (stopped)") +
              ": " + std::to_string(missingAt(c)) + " lines missing from its file, " +
              std::to_string(outOfOrderAt(c)) + " late\n";
  }
  return text;
}

// Where each lost line went missing: a line in the workstation's own file reached its
// rsyslogd and was lost by the relay; a line missing there too never reached it.
std::string RelayScenario::lostLines() const {
  std::string text;
  const std::vector<long> written = writers_->written();
  for (size_t m = 0; m < modules_.size(); ++m) {
    // A line lost everywhere is also missing at the first host, so its list is enough to start
    // from; the check below removes what another host received.
    for (long n : ledgers_[0]->missing(m, written[m], 1000)) {
      if (arrivedAnywhere(m, n)) continue;
      text += "lost: " + modules_[m].workstation + " " + modules_[m].label + " seq " +
              std::to_string(n) +
              (localLedger(m).has(m, n) ? " (in the workstation's own file)"
                                        : " (not in the workstation's own file either)") +
              "\n";
    }
  }
  return text;
}

std::string RelayScenario::hostLogs() const {
  std::string text = "timeline:\n" + testSupport::readFile(dir_ / "timeline");
  for (size_t c = 0; c < ledgers_.size(); ++c)
    text += "records late or twice at central host " + std::to_string(c + 1) + ":\n" +
            ledgers_[c]->oddities();
  // start() can fail before there are ledgers, and lostLines() uses the first one without
  // checking.
  if (!ledgers_.empty()) text += lostLines();
  for (size_t c = 0; c < centrals_.size(); ++c)
    text += "central rsyslogd " + std::to_string(c + 1) + ":\n" + centrals_[c]->daemonOutput();
  for (const auto& host : workstations_)
    text += host->name() + " rsyslogd:\n" + host->daemonOutput();
  return text;
}

}  // namespace relayLab
