#include "tests/ops/relayScenario.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/files.h"
#include "tests/support/waiting.h"

namespace relayLab {

namespace {

const int ModulesPerWorkstation = 2;

// The central host's receive time stamps are wall-clock times: so are the events' ends.
double wallSeconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

std::string workstationName(int i) { return "ws" + std::to_string(i + 1); }

std::string seconds(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", value);
  return value < 0 ? "never" : text;
}

}  // namespace

RelayScenario::RelayScenario(const RelayVariant& variant, const std::string& sourceDir,
                             const std::string& program, long lines, double periodSeconds)
    : variant_(variant), sourceDir_(sourceDir), program_(program), dir_("tms-relay") {
  for (int w = 0; w < Workstations; ++w) {
    for (int m = 0; m < ModulesPerWorkstation; ++m) {
      const std::string label = std::string("mod") + static_cast<char>('A' + m);
      modules_.push_back(
          {workstationName(w), label, dir_ / (workstationName(w) + "/modules/" + label)});
    }
  }
  writers_.reset(new ModuleWriters(modules_, lines, periodSeconds));
}

RelayScenario::~RelayScenario() { writers_->stop(); }

void RelayScenario::note(const std::string& text) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%8.2f ", testSupport::nowSeconds() - started_);
  testSupport::appendTo(dir_ / "timeline", stamp + text + "\n");
}

bool RelayScenario::start() {
  started_ = testSupport::nowSeconds();
  const std::string tag = "tms" + std::to_string(getpid()) + variant_.tag;
  network_.reset(new HostNetwork(tag, Workstations, dir_ / "network.log"));
  if (!network_->ready()) {
    why_ = "the network could not be made:\n" + testSupport::readFile(dir_ / "network.log");
    return false;
  }
  const std::string centralDir = dir_ / "central";
  mkdir(centralDir.c_str(), 0755);
  shells_.emplace_back(new HostShell(network_->centralNamespace(), "central", centralDir));
  for (int w = 0; w < Workstations; ++w) {
    const std::string hostDir = dir_ / workstationName(w);
    mkdir(hostDir.c_str(), 0755);
    mkdir((hostDir + "/modules").c_str(), 0755);
    shells_.emplace_back(
        new HostShell(network_->workstationNamespace(w), workstationName(w), hostDir));
  }
  for (const auto& shell : shells_) {
    if (!shell->ready()) {
      why_ = "a host's namespaces could not be made";
      return false;
    }
  }
  central_.reset(
      new CentralHost(*shells_[0], centralDir, sourceDir_, variant_.centralFiles, variant_.port));
  if (!central_->configured() || !central_->start()) {
    why_ = "the central host did not start:\n" + central_->daemonOutput();
    return false;
  }
  if (!writers_->createFiles()) {
    why_ = "the module files could not be made";
    return false;
  }
  for (int w = 0; w < Workstations; ++w) {
    std::vector<std::string> bases;
    for (const Module& module : modules_)
      if (module.workstation == workstationName(w)) bases.push_back(module.basePath);
    workstations_.emplace_back(new Workstation(*shells_[w + 1], dir_ / workstationName(w),
                                               sourceDir_, workstationName(w), variant_.forwardFile,
                                               HostNetwork::centralAddress(), bases, program_));
    Workstation& host = *workstations_.back();
    if (!host.configured() || !host.startDaemon() || !host.startProgram()) {
      why_ = host.name() + " did not start:\n" + host.daemonOutput();
      return false;
    }
  }
  ledger_.reset(new ArrivalLedger(central_->logFile(), modules_));
  for (const auto& host : workstations_)
    localLedgers_.emplace_back(new ArrivalLedger(host->localLog(), modules_));
  writers_->start();
  note("writing");
  // Every module has been heard of at the central host.
  std::vector<long> first(modules_.size(), 1);
  if (!testSupport::waitFor(
          [&] {
            ledger_->update();
            return ledger_->arrived(first);
          },
          60, 100)) {
    why_ = "no record reached the central host:\n" + hostLogs();
    return false;
  }
  note("every module arrived");
  return true;
}

long RelayScenario::diskQueueBytes() const {
  long bytes = 0;
  for (const auto& host : workstations_) bytes += host->diskQueueBytes();
  return bytes;
}

bool RelayScenario::waitForBacklog(const std::vector<long>& target, long* diskPeak) {
  long late = -1;
  double quietSince = 0;
  return testSupport::waitFor(
      [&] {
        if (diskPeak != nullptr) *diskPeak = std::max(*diskPeak, diskQueueBytes());
        ledger_->update();
        if (!ledger_->arrived(target)) return false;
        const long now = outOfOrderSoFar();
        if (now != late) {
          late = now;
          quietSince = testSupport::nowSeconds();
        }
        return testSupport::nowSeconds() - quietSince >= 1;
      },
      catchUpLimit, 100);
}

EventFigure& RelayScenario::begin(const std::string& what) {
  ledger_->update();
  countsAtStart_.push_back({outOfOrderSoFar(), duplicatesSoFar()});
  events_.push_back(EventFigure());
  events_.back().what = what;
  note(what);
  return events_.back();
}

void RelayScenario::ended(EventFigure& event) {
  event.endedAt = wallSeconds();
  event.backlog = writers_->written();
  note("over");
  event.caughtUp = waitForBacklog(event.backlog, &event.diskQueuePeakBytes);
  note(event.caughtUp ? "caught up" : "not caught up");
}

long RelayScenario::workstationDaemonPeakKib() const {
  long peak = -1;
  for (const auto& host : workstations_) peak = std::max(peak, host->daemonPeakKib());
  return peak;
}

void RelayScenario::keepWriting(double seconds) {
  testSupport::sleepSeconds(seconds);
  ledger_->update();
}

void RelayScenario::centralOutage(double seconds) {
  EventFigure& event =
      begin("central rsyslogd stopped " + std::to_string(static_cast<int>(seconds)) + " s");
  central_->stop();
  const double until = testSupport::nowSeconds() + seconds;
  while (testSupport::nowSeconds() < until) {
    event.diskQueuePeakBytes = std::max(event.diskQueuePeakBytes, diskQueueBytes());
    testSupport::sleepSeconds(0.1);
  }
  if (!central_->start()) {
    note("central did not start again:\n" + central_->daemonOutput());
    return;
  }
  ended(event);
}

void RelayScenario::linkCut(int workstation, double seconds) {
  EventFigure& event = begin(workstationName(workstation) + "'s link cut " +
                             std::to_string(static_cast<int>(seconds)) + " s");
  if (!network_->cutLink(workstation)) return;
  const double until = testSupport::nowSeconds() + seconds;
  while (testSupport::nowSeconds() < until) {
    event.diskQueuePeakBytes = std::max(event.diskQueuePeakBytes, diskQueueBytes());
    testSupport::sleepSeconds(0.1);
  }
  if (!network_->restoreLink(workstation)) return;
  ended(event);
}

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

bool RelayScenario::burst(long lines, double* recordsPerSecond, double* cpuPer100k) {
  writers_->stop();
  if (!waitForBacklog(writers_->written(), nullptr)) return false;
  const double cpuBefore = central_->cpuSeconds();
  EventFigure& event = begin("bursts of " + std::to_string(lines) + " lines to each module");
  const double from = wallSeconds();
  if (!writers_->appendToEach(lines)) return false;
  // The burst's end is its last append; its catch-up is the time it took to arrive.
  ended(event);
  if (!event.caughtUp) return false;
  ledger_->update();
  const double records = static_cast<double>(lines) * static_cast<double>(modules_.size());
  double last = 0;
  for (size_t m = 0; m < modules_.size(); ++m)
    last = std::max(last, ledger_->lastArrival(m, event.backlog[m]));
  *recordsPerSecond = records / (last - from);
  *cpuPer100k = (central_->cpuSeconds() - cpuBefore) / records * 100000;
  return true;
}

bool RelayScenario::finish(double limitSeconds) {
  writers_->stop();
  note("writing stopped");
  const double saved = catchUpLimit;
  catchUpLimit = limitSeconds;
  const bool all = waitForBacklog(writers_->written(), nullptr);
  catchUpLimit = saved;
  // A resend still under way would add duplicates.
  testSupport::sleepSeconds(2);
  ledger_->update();
  for (const auto& local : localLedgers_) local->update();
  note("finished");
  // Each event's late lines and duplicates are those that came until the next one began.
  countsAtStart_.push_back({outOfOrderSoFar(), duplicatesSoFar()});
  for (size_t e = 0; e < events_.size(); ++e) {
    EventFigure& event = events_[e];
    event.late = countsAtStart_[e + 1].first - countsAtStart_[e].first;
    event.duplicates = countsAtStart_[e + 1].second - countsAtStart_[e].second;
    if (!event.caughtUp) continue;
    double last = event.endedAt;
    for (size_t m = 0; m < modules_.size(); ++m)
      last = std::max(last, ledger_->lastArrival(m, event.backlog[m]));
    event.catchUpSeconds = last - event.endedAt;
  }
  return all;
}

std::vector<ModuleTally> RelayScenario::tallies() const {
  const std::vector<long> written = writers_->written();
  std::vector<ModuleTally> all;
  for (size_t m = 0; m < modules_.size(); ++m) {
    ModuleTally tally = ledger_->tally(m, written[m]);
    for (long n : ledger_->missing(m, written[m], static_cast<size_t>(tally.lost)))
      tally.lostBeforeRelay += !localLedger(m).has(m, n);
    all.push_back(tally);
  }
  return all;
}

long RelayScenario::outOfOrderSoFar() const {
  long late = 0;
  for (size_t m = 0; m < modules_.size(); ++m) late += ledger_->tally(m, 0).outOfOrder;
  return late;
}

long RelayScenario::duplicatesSoFar() const {
  long again = 0;
  for (size_t m = 0; m < modules_.size(); ++m) again += ledger_->tally(m, 0).duplicates;
  return again;
}

const ArrivalLedger& RelayScenario::localLedger(size_t module) const {
  return *localLedgers_[module / ModulesPerWorkstation];
}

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
    text += "\n";
  }
  return text;
}

// Where each lost line went missing: a line in the workstation's own file reached its
// rsyslogd and was lost by the relay; a line missing there too never reached it.
std::string RelayScenario::lostLines() const {
  std::string text;
  const std::vector<long> written = writers_->written();
  for (size_t m = 0; m < modules_.size(); ++m) {
    for (long n : ledger_->missing(m, written[m])) {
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
  if (ledger_) text += "records late or twice:\n" + ledger_->oddities() + lostLines();
  if (central_) text += "central rsyslogd:\n" + central_->daemonOutput();
  for (const auto& host : workstations_)
    text += host->name() + " rsyslogd:\n" + host->daemonOutput();
  return text;
}

}  // namespace relayLab
