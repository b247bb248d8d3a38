// tmsTest: follows the daily log files of software modules and forwards every new line, as a
// structured record, to the system log (facility local3); with -printOnly it prints the new
// lines instead.  Both modes run until SIGTERM or SIGINT, which end them with status 0 (after
// saving the read positions, when TMS_STATE_FILE names a file to keep them in).
//
//   tmsTest [-printOnly] <moduleNames>      e.g.  tmsTest /data/logs/ccdcontrol /data/logs/motor
//   tmsTest --help | -h | --version
//
// main: command line -> module set -> rounds of a loop -> exit status.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "driver/commandLine.h"
#include "driver/forwardingLoop.h"
#include "driver/moduleSet.h"
#include "driver/operatorReports.h"
#include "driver/printLoop.h"
#include "driver/round.h"
#include "driver/savedPositions.h"
#include "driver/signalFlags.h"
#include "driver/wakeup.h"
#include "report/statusLine.h"
#include "syslog/systemLogProbe.h"
#include "support/error.h"
#include "support/reporter.h"

namespace {

// A descriptor 0, 1 or 2 that is not open would be taken by the first file opened, and the
// diagnostic lines would go there: hold each such place with /dev/null.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);  // fd was taken meanwhile
  }
}

// The error module's reports leave through the reporter too, which never waits for a slow
// reader.
void routeDiagnosticsThroughReporter() {
  set_error_handler([](const char* text) { reporter().line(Reporter::Err, "tmsTest: ", text); });
  set_log_message_handler([](const char* text) { reporter().line(Reporter::Out, text); });
}

// Every module file takes a descriptor for the whole run: allow as many as the hard limit does.
void raiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The ceiling of the descriptors module files take: the soft limit less a small reserve, kept
// for the sockets; -1 (none) when the limit is not known or too large.
int descriptorCeilingForSockets() {
  const int reserve = 16;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  if (limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) return -1;
  return static_cast<int>(limit.rlim_cur) - reserve;
}

// The most file change watches the program places.  Only for tests, which need a low limit
// without changing the kernel's: TMS_TEST_MAX_WATCHES=<n>.
int maxWatches() {
  const char* text = getenv("TMS_TEST_MAX_WATCHES");
  return text != nullptr ? atoi(text) : FileChangeWatch::NoLimit;
}

// Round after round until a stop signal (status 0) or the loop reports an end (only
// -printOnly's lost output ends it, status 1).  A signal is seen between rounds: the round in
// progress hands on what it has read first.  The one place the program waits: after a round
// that drained every source, until a module's file changes (then only the changed modules are
// visited) or one second after the last round that visited every module, cut short by a signal.
// Between rounds the positions are saved (when kept, and only after a round that moved them)
// and the reports go out (status on demand, watchdog, metrics...); at the end the orderly stop
// is announced and the positions are saved once more.
template <typename Loop>
int runRounds(Loop& loop, ModuleSet& modules, OperatorReports& reports, SavedPositions& saved) {
  Wakeup wakeup(modules, maxWatches());
  reports.started(modules);
  int status = 0;
  while (!signalFlags::stopRequested()) {
    const Round round = loop.runRound(modules);
    if (round.outputGone) {
      status = 1;
      break;
    }
    saved.afterRound(modules, round.sent);
    reporter().reportLinesNotWritten();
    reports.betweenRounds(modules);
    if (!signalFlags::stopRequested()) wakeup.waitForNextRound(round.drained);
  }
  reports.stopped(modules);
  saved.atStop(modules);
  return status;
}

// The first line of a forwarding run, for whoever reads the journal later: which version
// started with which settings, in the status lines' key=value form ("-" for a setting not set):
//   started: version=1.1 modules=2 state_file=/var/lib/tmstest/positions metrics_file=-
void announceStart(int moduleCount) {
  std::string text = "started: version=";
  text += programVersion();
  text += " modules=";
  text += std::to_string(moduleCount);
  const std::pair<const char*, const char*> settings[] = {
      {" state_file=", getenv("TMS_STATE_FILE")}, {" metrics_file=", getenv("TMS_METRICS_FILE")}};
  for (const auto& setting : settings) {
    text += setting.first;
    if (setting.second == nullptr || setting.second[0] == '\0') {
      text += '-';
    } else {
      appendStatusValue(text, setting.second);
    }
  }
  reporter().line(Reporter::Out, text);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that has gone must not end the program: a diagnostic line
  // that cannot be written is dropped, and -printOnly stops with status 1.
  signal(SIGPIPE, SIG_IGN);
  signalFlags::install();
  holdStandardDescriptors();
  routeDiagnosticsThroughReporter();

  const CommandLine command = readCommandLine(argc, argv);
  if (command.mode == CommandLine::ShowUsage) {
    printBannerAndUsage();
    return 1;
  }
  if (command.mode == CommandLine::ShowHelp) {
    printHelp();
    return 0;
  }
  if (command.mode == CommandLine::ShowVersion) {
    printVersion();
    return 0;
  }
  raiseOpenFileLimit();
  OperatorReports reports;

  if (command.mode == CommandLine::PrintOnly) {
    ModuleSet modules;
    modules.open(command.modules, command.moduleCount);
    PrintLoop loop;
    SavedPositions none(nullptr);  // -printOnly never keeps positions
    return runRounds(loop, modules, reports, none);
  }

  announceStart(command.moduleCount);
  // The sockets that forwarding needs come before the module files, which may take every
  // descriptor left: the daemon probe's, and syslog(3)'s own, connected now (identity and
  // facility stay the defaults; every record names its facility).
  SystemLogProbe daemon;
  openlog(nullptr, LOG_NDELAY, 0);
  // syslog(3) makes its socket anew after a daemon restart: the module files leave it (and the
  // probe) a few descriptors.
  const int descriptorCeiling = descriptorCeilingForSockets();
  // Where each module was left, when positions are kept.
  SavedPositions saved(getenv("TMS_STATE_FILE"));
  if (saved.inUseElsewhere()) return 1;  // said on standard error
  ModuleSet modules(descriptorCeiling);
  modules.open(command.modules, command.moduleCount, saved.loaded());
  SystemLogSender sender;
  ForwardingLoop loop(daemon, sender, signalFlags::stopRequested);
  loop.warnWithoutDaemon();
  return runRounds(loop, modules, reports, saved);
}
