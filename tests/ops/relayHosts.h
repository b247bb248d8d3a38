// The two kinds of host of a relay exercise, each running the packaged rsyslog files as an
// operator installs them, with only the central host's name and the paths replaced:
//   CentralHost  an rsyslogd with the central files (packaging/rsyslog/tmsTest-central*.conf),
//                writing every record it receives into its file and its named pipe; a reader
//                drains the pipe as a live reader would.  A pair runs two of them.
//   Workstation  an rsyslogd with the workstation's files (a 20-tmsTest-forward*.conf relay
//                and 30-tmsTest.conf) listening on the host's own /dev/log, and tmsTest with
//                kept positions following the host's modules and sending to that /dev/log.
// Each owns its processes (by PID, through ChildProcess) and stops them when it goes; the
// namespaces belong to the HostShell given, which must outlive the host.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ops/hostShell.h"
#include "tests/support/childProcess.h"

namespace relayLab {

// Reads packaging/rsyslog/<name> and replaces each `from` by its `to`; empty when the file
// cannot be read or a `from` does not occur in it (the files would no longer be what is
// tested).
std::string packagedRsyslogFile(const std::string& sourceDir, const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& edits);
// The same for a text of rsyslog settings given as it is.
std::string editedRsyslogText(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& edits);

class CentralHost {
 public:
  // dir: the host's scratch directory; files: the packaged central files it runs, each with
  // `edits` made besides the paths (a benchmark's other queue; empty for the files as they
  // are); port: the TCP port its listener opens (to tell when it is up).
  CentralHost(const HostShell& shell, const std::string& dir, const std::string& sourceDir,
              const std::vector<std::string>& files,
              const std::vector<std::pair<std::string, std::string>>& edits, int port);
  ~CentralHost();

  bool configured() const { return configured_; }
  // Starts rsyslogd and waits until it listens.  False when it does not.
  bool start();
  // SIGTERM, and waits until it has ended.
  void stop();
  // SIGKILL, as a crash would end it: nothing is saved.
  void kill();
  // From the next start on, the central file is written into a named pipe that nobody reads,
  // so that writing it waits for ever (a disk that no longer answers), or again into the file.
  bool holdOutput(bool held);
  bool running() const;
  // In a folder of its own, log/, as /var/log/tmstest is.
  std::string logFile() const { return dir_ + "/log/central.log"; }
  // CPU seconds (user and system) the running daemon has used so far; -1 when none runs.
  double cpuSeconds() const;
  // How often `text` occurs in the daemon's own messages, all its starts together.
  long notesOf(const std::string& text) const;
  // The daemon's own messages of its last start, for a failure report.
  std::string daemonOutput() const;

 private:
  bool listening() const;
  void drainPipe();

  const HostShell& shell_;
  std::string dir_;
  int port_;
  std::string centralText_;  // tmsTest-central.conf as installed here
  bool configured_ = false;
  int starts_ = 0;
  std::unique_ptr<testSupport::ChildProcess> daemon_;
  std::atomic<bool> draining_{true};
  std::thread drainer_;
};

class Workstation {
 public:
  // name: host name and tmsTest's HOST; forwardFile: the packaged relay snippet (or, when
  // forwardText is not empty, the name under which that text is installed instead), each
  // central host's name in it (target="loghost", say) replaced by that host's address;
  // modules: the module base paths tmsTest follows.
  Workstation(const HostShell& shell, const std::string& dir, const std::string& sourceDir,
              const std::string& name, const std::string& forwardFile,
              const std::string& forwardText,
              const std::vector<std::pair<std::string, std::string>>& centralAddresses,
              const std::vector<std::string>& modules, const std::string& program);

  bool configured() const { return configured_; }
  const std::string& name() const { return name_; }

  // The syslog daemon: started and listening on the host's /dev/log, or stopped (SIGTERM,
  // waited for).
  bool startDaemon();
  void stopDaemon();
  // tmsTest, started and past its start-up lines; killed with SIGKILL.
  bool startProgram();
  void killProgram();
  void stopProgram();

  // The workstation's own file of its records (30-tmsTest.conf).
  std::string localLog() const { return dir_ + "/log/local3.log"; }
  // A record of facility user sent through the host's /dev/log with logger, and whether the
  // daemon has written it into its file of that facility (as Debian's rsyslog.conf keeps one).
  bool logOtherFacility(const std::string& text) const;
  bool otherFacilityHas(const std::string& text) const;
  // The records the relay named `relay` dropped from its full queue, as the relay snippet's
  // counters say in its file of drops.
  long droppedBy(const std::string& relay) const;
  // How often `text` occurs in the daemon's own messages, all its starts together.
  long notesOf(const std::string& text) const;
  // Bytes in the relay queues' files on disk (their memory parts not counted).
  long diskQueueBytes() const;
  std::string daemonOutput() const;
  // The running rsyslogd's largest resident size so far (VmHWM), in KiB; -1 when none runs.
  long daemonPeakKib() const;

 private:
  const HostShell& shell_;
  std::string dir_;
  std::string name_;
  std::vector<std::string> modules_;
  std::string program_;
  bool configured_ = false;
  int daemonStarts_ = 0;
  int programStarts_ = 0;
  std::unique_ptr<testSupport::ChildProcess> daemon_;
  std::unique_ptr<testSupport::ChildProcess> tmsTest_;
};

}  // namespace relayLab
