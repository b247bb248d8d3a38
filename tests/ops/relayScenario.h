// A relay exercise from start to end: the network (HostNetwork), one central host (or a pair)
// and three workstations (relayHosts.h) running the packaged rsyslog files of one relay
// variant, two modules a workstation written by ModuleWriters, and each central file read by
// an ArrivalLedger.  A line has arrived when any central host has it.  The events an operator
// meets happen one after the other while the modules write, and each is measured: the time
// from the end of the event until every line written before that end has arrived at every
// central host still in service (catch-up), during a central outage the largest size of the
// workstations' relay queues on disk, and for a pair the time from a central host's loss to
// the next record at the other one (switch) and from its return to its first record.  Used by the
// multi-host test (short outages) and by the relay benchmark (long ones, and bursts).  The scenario
// owns every host, process and namespace it makes; all are gone when it is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/ops/arrivalLedger.h"
#include "tests/ops/hostNetwork.h"
#include "tests/ops/hostShell.h"
#include "tests/ops/moduleWriters.h"
#include "tests/ops/relayHosts.h"
#include "tests/ops/siteCertificates.h"
#include "tests/support/tempDir.h"

namespace relayLab {

// The packaged files of one way to relay.
struct RelayVariant {
  std::string name;                       // for reports
  std::string tag;                        // a short word for names of namespaces
  std::string forwardFile;                // the workstation's relay snippet
  std::vector<std::string> centralFiles;  // what each central host runs
  int port;                               // where the central hosts listen
  // The central hosts' names in the relay snippet, one central host each.
  std::vector<std::string> centralNames;
  // Changes to the central files besides the paths (a benchmark's other queue); none to run
  // them as they are.
  std::vector<std::pair<std::string, std::string>> centralEdits = {};
  // A relay that is not packaged (a benchmark's other way), installed as forwardFile; empty
  // for the packaged file.
  std::string forwardText = "";
  // Every central host gets every record (a pair); otherwise a record goes to one of them.
  bool everyHostGetsAll = true;
  // Each central host's folder of records (its /var/log/tmstest) on a file system of its own
  // of that size (to be filled); 0 to keep it on the machine's.
  long centralDiskKib = 0;
  // The relay over TLS: every host gets a key and a certificate of the site's authority, in
  // place of /etc/tmstest/tls/ (central host c named as centralNames[c], workstation i
  // "ws<i+1>.workstations.example").
  bool tls = false;

  static RelayVariant relp() {
    return {"RELP", "relp", "20-tmsTest-forward.conf", {"tmsTest-central.conf"}, 2514, {"loghost"}};
  }
  // A central host that takes both, as tmsTest-central-tcp.conf is meant to be installed.
  static RelayVariant plainTcp() {
    return {"plain TCP",
            "tcp",
            "20-tmsTest-forward-tcp.conf",
            {"tmsTest-central.conf", "tmsTest-central-tcp.conf"},
            514,
            {"loghost"}};
  }
  static RelayVariant relpTls() {
    RelayVariant variant{
        "RELP over TLS", "tls", "20-tmsTest-forward-tls.conf", {"tmsTest-central-tls.conf"}, 2514,
        {"loghost"}};
    variant.tls = true;
    return variant;
  }
  static RelayVariant relpPairTls() {
    RelayVariant variant{
        "RELP pair over TLS",         "pairtls", "20-tmsTest-forward-pair-tls.conf",
        {"tmsTest-central-tls.conf"}, 2514,      {"loghost-primary", "loghost-secondary"}};
    variant.tls = true;
    return variant;
  }
  // Two central hosts with the same files, each workstation relaying to both.
  static RelayVariant relpPair() {
    return {"RELP pair",
            "pair",
            "20-tmsTest-forward-pair.conf",
            {"tmsTest-central.conf"},
            2514,
            {"loghost-primary", "loghost-secondary"}};
  }
};

struct EventFigure {
  std::string what;
  double endedAt = 0;           // when the event ended (outage over, program started again)
  std::vector<long> backlog;    // per module, the lines written by then
  std::vector<long> since;      // per module, the lines written when the event before ended
  bool caughtUp = false;        // the last of them arrived before the next step
  double catchUpSeconds = -1;   // from endedAt until the last of them that came had come
  long diskQueuePeakBytes = 0;  // all workstations' relay queues on disk together, at most
  // A relay queue that filled (relayQueueFull): while the host was away, lines written over
  // a few seconds before its return that the other host (or the workstations' own files)
  // did not have yet at that return; whether a record of another facility, sent meanwhile,
  // reached its file.
  long behindAtOtherHost = -1;
  long behindLocally = -1;
  bool otherFacilityArrived = false;
  // A central host impersonated (centralImpersonated): the records the impostor got, and the
  // workstations whose relay refused it and said it disabled itself (restarted then).
  long impostorRecords = -1;
  int relaysDisabled = 0;
  long late = 0;                // lines that arrived after a later line of their module
  long duplicates = 0;          // lines that arrived again at the same central host
  // A pair's figures of the central host that went (-1 when not measured or never):
  int host = -1;              // which one went
  bool returned = false;      // it came back at the event's end
  double lostAt = 0;          // when it went (killed, stopped or cut off)
  double switchSeconds = -1;  // from then until the next record at the other host
  double returnSeconds = -1;  // from its return (endedAt) until its first record
  double wholeSeconds = -1;   // from its return until it had every line written by then
  long missingAtHost = 0;     // lines written since the event before that it never got
                              // although another host did
};

// What happens on a workstation while a central host is away (the event's middle).
struct WhileAway {
  enum What { Nothing, DaemonRestart, ProgramKill } what = Nothing;
  int workstation = 0;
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
  // Every central host stopped (SIGTERM) and started again after `seconds`; `during` happens
  // in the middle.
  void centralOutage(double seconds, WhileAway during = WhileAway());
  // Central host c killed for `seconds`, long enough for its relay queues (made small by the
  // variant) to fill; meanwhile a record of another facility is sent on the first
  // workstation, and at the end it is measured how far behind the other host and the
  // workstations' own files were.
  void relayQueueFull(int c, double seconds);
  // The first central host replaced for `seconds` by an impostor at its address: an rsyslogd
  // with the same files and a certificate of the site's authority for another name.  A relay
  // that refused it disables itself until its rsyslogd starts again: once the real host is
  // back, each workstation whose rsyslogd says so is restarted, as its operator would.
  void centralImpersonated(double seconds);
  // A sender that is no workstation of the site: an rsyslogd of its own on the first
  // workstation's host, relaying one record to the first central host.  What it shows:
  enum Stranger { Permitted, NoCertificate, OtherAuthority, Expired, NameNotPermitted, PlainRelp };
  // True when its record reached the central file; `said` gets what the central rsyslogd
  // wrote into its own log meanwhile.
  bool strangerArrives(Stranger kind, std::string* said);
  // The first central host's file system filled for `seconds` (the variant's centralDiskKib),
  // then made room on again.
  void centralDiskFull(double seconds);
  void linkCut(int workstation, double seconds);
  // Central host c killed (SIGKILL) and started again after `seconds`, or its link cut for
  // that long; `during` happens in the middle.
  void centralKill(int c, double seconds, WhileAway during = WhileAway());
  void centralLinkCut(int c, double seconds);
  // Central host c stopped and never started again: the others must have every line.
  void centralStopForGood(int c);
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
  // The primary central host restarted with its file's writing held (holdOutput), left so
  // for `seconds` while the modules write, killed (SIGKILL), and started again as it was:
  // returns the lines written meanwhile that never reached its file (what it acknowledged
  // before it wrote them), once every line has arrived somewhere; -1 when it did not start.
  long killWithOutputHeld(double seconds);
  // A burst during which the primary central host is killed (SIGKILL) `killAfter` seconds
  // after the first append and started again 2 s later: what its queue held is lost unless the
  // queue keeps it.  Returns the lines of the burst missing from the primary's file once every
  // line has arrived somewhere (or the catch-up limit passed); -1 when the burst failed.
  long burstThroughKill(long lines, double killAfter);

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
  long strangers() const;
  // Records of the workstations' own files that are no module's line (tmsTest's own).
  long localStrangers() const;
  // The central hosts' files, and how often the host that has line n of a module most often
  // has it.
  std::vector<std::string> centralLogs() const;
  int mostAtOneHost(size_t module, long n) const;
  // Lines of all modules that came late to central host c.
  long outOfOrderAt(int c) const;
  // Lines of all modules missing from central host c's file (lines lost everywhere included).
  long missingAt(int c) const;
  // Of those, the lines that the workstations' own files hold: lost on the way to host c
  // (of one workstation's modules only, when it is named).
  long missingWithLocalCopy(int c, const std::string& workstation = "") const;
  // The records that the workstations' relays of that name dropped, as they count them.
  long droppedBy(const std::string& relay) const;
  // How often `text` occurs in the daemon output of central host c, or of all workstations.
  long centralNotes(int c, const std::string& text) const { return centrals_[c]->notesOf(text); }
  long workstationNotes(const std::string& text) const;
  int centralHosts() const { return static_cast<int>(variant_.centralNames.size()); }
  // A table of the tallies and the events' figures; the hosts' logs.
  std::string report() const;
  std::string hostLogs() const;

  double catchUpLimit = 120;

 private:
  // Waits until the last of the lines given has arrived at every central host in service and
  // no line has come late for a second; false when that did not happen within catchUpLimit.
  bool waitForBacklog(const std::vector<long>& target, long* diskPeak);
  EventFigure& begin(const std::string& what);
  void ended(EventFigure& event);
  // Waits `seconds`, noting the relay queues' size on disk meanwhile.
  void away(EventFigure& event, double seconds);
  void happen(const WhileAway& during);
  void updateLedgers();
  void measureHost(EventFigure& event) const;
  bool arrivedAnywhere(size_t module, long n) const;
  // The last of the lines given has come where it should: to every central host in service,
  // or to any when the hosts share the records.
  bool arrived(const std::vector<long>& target) const;
  ModuleTally tally(size_t module, long written) const;
  const ArrivalLedger& localLedger(size_t module) const;
  long diskQueueBytes() const;
  std::string lostLines() const;
  void note(const std::string& text);

  // Lines up to `upTo` (per module) that the ledger does not have.
  long notYetAt(const ArrivalLedger& ledger, const std::vector<long>& upTo) const;
  void unmountCentralDisks();

  RelayVariant variant_;
  std::string sourceDir_;
  std::string program_;
  TempDir dir_;
  std::vector<Module> modules_;
  std::string why_;
  double started_ = 0;
  std::unique_ptr<HostNetwork> network_;
  std::vector<std::unique_ptr<HostShell>> shells_;  // the central hosts' first
  std::vector<std::unique_ptr<CentralHost>> centrals_;
  std::vector<bool> inService_;  // per central host: not stopped for good
  std::vector<std::unique_ptr<Workstation>> workstations_;
  std::unique_ptr<ModuleWriters> writers_;
  std::vector<std::unique_ptr<ArrivalLedger>> ledgers_;  // per central host
  std::vector<EventFigure> events_;
  std::vector<std::pair<long, long>> countsAtStart_;  // late and duplicates as each event began
  // Per workstation, the records its own rsyslogd wrote into its own file: where a line lost
  // on the way went missing.
  std::vector<std::unique_ptr<ArrivalLedger>> localLedgers_;
  std::vector<std::string> centralDisks_;        // mounted for centralDiskKib, unmounted at the end
  std::unique_ptr<SiteCertificates> authority_;  // for a variant over TLS
  int strangers_ = 0;
};

}  // namespace relayLab
