// A relay exercise from start to end: the network (HostNetwork), one central host and three
// workstations (relayHosts.h) running the packaged rsyslog files of one relay variant, two
// modules a workstation written by ModuleWriters, and the central file read by ArrivalLedger.
// The events an operator meets happen one after the other while the modules write, and each
// is measured: the time from the end of the event until every line written before that end
// has arrived (catch-up), and during a central outage the largest size of the workstations'
// relay queues on disk.  Used by the multi-host test (short outages) and by the relay
// benchmark (long ones, and bursts).  The scenario owns every host, process and namespace it
// makes; all are gone when it is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/ops/arrivalLedger.h"
#include "tests/ops/hostNetwork.h"
#include "tests/ops/hostShell.h"
#include "tests/ops/moduleWriters.h"
#include "tests/ops/relayHosts.h"
#include "tests/support/tempDir.h"

namespace relayLab {

// The packaged files of one way to relay.
struct RelayVariant {
  std::string name;                       // for reports
  std::string tag;                        // a short word for names of namespaces
  std::string forwardFile;                // the workstation's relay snippet
  std::vector<std::string> centralFiles;  // what the central host runs
  int port;                               // where the central host listens

  static RelayVariant relp() {
    return {"RELP", "relp", "20-tmsTest-forward.conf", {"tmsTest-central.conf"}, 2514};
  }
  // A central host that takes both, as tmsTest-central-tcp.conf is meant to be installed.
  static RelayVariant plainTcp() {
    return {"plain TCP",
            "tcp",
            "20-tmsTest-forward-tcp.conf",
            {"tmsTest-central.conf", "tmsTest-central-tcp.conf"},
            514};
  }
};

struct EventFigure {
  std::string what;
  double endedAt = 0;           // when the event ended (outage over, program started again)
  std::vector<long> backlog;    // per module, the lines written by then
  bool caughtUp = false;        // the last of them arrived before the next step
  double catchUpSeconds = -1;   // from endedAt until the last of them that came had come
  long diskQueuePeakBytes = 0;  // all workstations' relay queues on disk together, at most
  long late = 0;                // lines that arrived after a later line of their module
  long duplicates = 0;          // lines that arrived again
};

class RelayScenario {
 public:
  static const int Workstations = 3;

  // lines every periodSeconds to each module while the events happen.
  RelayScenario(const RelayVariant& variant, const std::string& sourceDir,
                const std::string& program, long lines, double periodSeconds);
  ~RelayScenario();

  // Network, hosts, daemons and programs up, the modules writing, and a first record of
  // every module arrived.  False with the reason in why() otherwise.
  bool start();
  const std::string& why() const { return why_; }

  // The events.  Each returns once the last line written before its end has arrived and no
  // older line has come late for a second (or waiting for that ended after catchUpLimit
  // seconds); its figures are complete after finish(), in events().
  void centralOutage(double seconds);
  void linkCut(int workstation, double seconds);
  void daemonRestart(int workstation);
  void programKill(int workstation);
  // The modules go on writing for that long.
  void keepWriting(double seconds);
  // From now on `lines` lines to each module every period.
  void setLines(long lines) { writers_->setLines(lines); }
  // The largest resident size of any workstation's rsyslogd so far, KiB.
  long workstationDaemonPeakKib() const;

  // Bursts: the steady writing stops, every module's backlog is waited for, then `lines` lines
  // are appended to each module at once (an event of its own).  Records a second end to end
  // and the central daemon's CPU seconds per 100,000 records; false when not all arrived in
  // time.
  bool burst(long lines, double* recordsPerSecond, double* cpuPer100k);

  // The writing stops; waits (at most limitSeconds) until the last line of every module has
  // arrived, then a little longer for late duplicates, and completes the events' figures.
  // False when the last lines did not all come.
  bool finish(double limitSeconds);
  const std::vector<EventFigure>& events() const { return events_; }
  // Per module; a lost line counts as lost before the relay when the workstation's own
  // rsyslogd never had it either.
  std::vector<ModuleTally> tallies() const;
  // Lines of all modules that came late so far, and duplicates so far.
  long outOfOrderSoFar() const;
  long duplicatesSoFar() const;
  const std::vector<Module>& modules() const { return modules_; }
  long strangers() const { return ledger_->strangers(); }
  // A table of the tallies and the events' figures; the hosts' logs.
  std::string report() const;
  std::string hostLogs() const;

  double catchUpLimit = 120;

 private:
  // Waits until the last of the lines given has arrived and no line has come late for a
  // second; false when that did not happen within catchUpLimit.
  bool waitForBacklog(const std::vector<long>& target, long* diskPeak);
  EventFigure& begin(const std::string& what);
  void ended(EventFigure& event);
  const ArrivalLedger& localLedger(size_t module) const;
  long diskQueueBytes() const;
  std::string lostLines() const;
  void note(const std::string& text);

  RelayVariant variant_;
  std::string sourceDir_;
  std::string program_;
  TempDir dir_;
  std::vector<Module> modules_;
  std::string why_;
  double started_ = 0;
  std::unique_ptr<HostNetwork> network_;
  std::vector<std::unique_ptr<HostShell>> shells_;  // the central host's first
  std::unique_ptr<CentralHost> central_;
  std::vector<std::unique_ptr<Workstation>> workstations_;
  std::unique_ptr<ModuleWriters> writers_;
  std::unique_ptr<ArrivalLedger> ledger_;
  std::vector<EventFigure> events_;
  std::vector<std::pair<long, long>> countsAtStart_;  // late and duplicates as each event began
  // Per workstation, the records its own rsyslogd wrote into its own file: where a line lost
  // on the way went missing.
  std::vector<std::unique_ptr<ArrivalLedger>> localLedgers_;
};

}  // namespace relayLab
