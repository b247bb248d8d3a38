// tmsTest: follows the daily log files of software modules and forwards every new line, as a
// structured record, to the system log (facility local3); with -printOnly it prints the new
// lines instead.  Both modes run until SIGTERM or SIGINT, which end them with status 0.
//
//   tmsTest [-printOnly] <moduleNames>      e.g.  tmsTest /data/logs/ccdcontrol /data/logs/motor
//
// main: command line -> module set -> rounds of a loop -> exit status.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>

#include "driver/commandLine.h"
#include "driver/forwardingLoop.h"
#include "driver/moduleSet.h"
#include "driver/operatorReports.h"
#include "driver/printLoop.h"
#include "driver/round.h"
#include "driver/signalFlags.h"
#include "driver/systemLogProbe.h"
#include "sources/teskMsgSrc.h"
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
  set_error_handler([](const char* text) { reporter().line(Reporter::Err, text); });
  set_log_message_handler([](const char* text) { reporter().line(Reporter::Out, text); });
}

// Every module file takes a descriptor for the whole run: allow as many as the hard limit does.
void raiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Module files take descriptors only below the soft limit less a small reserve.
void reserveDescriptorsForSockets() {
  const int reserve = 16;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  if (limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) return;
  TeskMessageSource::setDescriptorCeiling(static_cast<int>(limit.rlim_cur) - reserve);
}

// Round after round until a stop signal (status 0) or the loop reports an end (only
// -printOnly's lost output ends it, status 1).  A signal is seen between rounds: the round in
// progress hands on what it has read first.  The one place the program waits: one second after
// a round that drained every source, cut short by a signal.  Between rounds the reports go out
// (status on demand, watchdog, metrics...); at the end, the orderly stop is announced.
template <typename Loop>
int runRounds(Loop& loop, ModuleSet& modules, OperatorReports& reports) {
  reports.started(modules);
  int status = 0;
  while (!signalFlags::stopRequested()) {
    const Round round = loop.runRound(modules);
    if (round.outputGone) {
      status = 1;
      break;
    }
    reporter().reportDroppedLines();
    reports.betweenRounds(modules);
    if (round.drained && !signalFlags::stopRequested()) sleep(1);
  }
  reports.stopped(modules);
  return status;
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
  raiseOpenFileLimit();
  OperatorReports reports;

  if (command.mode == CommandLine::PrintOnly) {
    ModuleSet modules;
    modules.open(command.modules, command.moduleCount);
    PrintLoop loop;
    return runRounds(loop, modules, reports);
  }

  // The sockets that forwarding needs come before the module files, which may take every
  // descriptor left: the daemon probe's, and syslog(3)'s own, connected now (identity and
  // facility stay the defaults; every record names its facility).
  SystemLogProbe daemon;
  openlog(nullptr, LOG_NDELAY, 0);
  // syslog(3) makes its socket anew after a daemon restart: the module files leave it (and the
  // probe) a few descriptors.
  reserveDescriptorsForSockets();
  ModuleSet modules;
  modules.open(command.modules, command.moduleCount);
  SystemLogSender sender;
  ForwardingLoop loop(daemon, sender);
  loop.warnWithoutDaemon();
  return runRounds(loop, modules, reports);
}
