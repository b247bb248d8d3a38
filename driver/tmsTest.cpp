// tmsTest: follows the daily log files of software modules and forwards every new line, as a
// structured record, to the system log (facility local3); with -printOnly it prints the new
// lines instead.  Both loops run until the process is killed.
//
//   tmsTest [-printOnly] <moduleNames>      e.g.  tmsTest /data/logs/ccdcontrol /data/logs/motor
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "driver/moduleSet.h"
#include "driver/sourceVisit.h"
#include "driver/systemLogProbe.h"
#include "messages/filter.h"
#include "messages/messageRecycler.h"
#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/messageSource.h"
#include "support/error.h"
#include "support/reporter.h"
#include "syslog/syslogfwd.h"

namespace {

const char* const versionString = "1.1";

void printBannerAndUsage() {
  reporter().line(Reporter::Out, "TeskMessageSource Test Program ", versionString);
  reporter().line(Reporter::Out, "Usage: tmsTest [-printOnly] <moduleNames>");
}

// A descriptor 0, 1 or 2 that is not open would be taken by the first file opened, and the
// diagnostic lines would go there: hold each such place with /dev/null.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);  // fd was taken meanwhile
  }
}

// Every module file takes a descriptor for the whole run: allow as many as the hard limit does.
void raiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The workstation of every record: HOST when set, else the machine's name, else empty.
QelCString workstationName() {
  const char* host = getenv("HOST");
  if (host != nullptr) return QelCString(host);
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return QelCString();
  name[HOST_NAME_MAX] = '\0';  // a cut name need not be terminated
  return QelCString(name);
}

// Said once, at start-up: nothing is forwarded until a daemon listens.
void warnWithoutSystemLog(SystemLogProbe& systemLog) {
  if (systemLog.listening()) return;
  reporter().line(Reporter::Err,
                  "tmsTest: warning: no syslog daemon listens on /dev/log; new lines wait in "
                  "their files until one does");
}

// Writes all of the text and a newline, waiting as long as standard output needs (the raw lines
// are the product of -printOnly: a slow reader slows the program down).  False when standard
// output failed, e.g. its reader has gone.
bool printText(const QelCString& text) {
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.length()}, {const_cast<char*>("\n"), 1}};
  int first = 0;
  while (first < 2) {
    const ssize_t n = writev(1, pieces + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t done = static_cast<size_t>(n);
    while (first < 2 && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (first < 2) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  return true;
}

// Passes one poll's messages through the filters and sends those accepted, then gives them all
// back for the next poll to fill in.  sendList comes in empty and is left so; it only refers to
// messages that readList owns.
void forwardMessages(QelTValOrderedVector<QELMessage*>& readList,
                     QelTValOrderedVector<QELMessage*>& sendList, MessageFilter& cleaningUp,
                     MessageFilter& acceptAll, SyslogMessageForwarder& forwarder) {
  const unsigned count = readList.size();
  for (unsigned i = 0; i < count; ++i) {
    QELMessage* message = readList[i];
    if (message == nullptr) continue;
    if (cleaningUp.filterMessage(*message) != 0 || acceptAll.filterMessage(*message) != 0) {
      sendList.append(message);
    }
  }
  forwarder.sendMessages(sendList);
  sendList.clear();
  MessageRecycler& recycler = MessageRecycler::forThisThread();
  for (unsigned i = 0; i < count; ++i) recycler.giveBack(readList[i]);
}

}  // namespace

// The default mode: every new line of every source goes to syslog, messages saying
// "cleaning up" as warnings.  Missing files are retried each round.  syslog(3) drops records
// without a word while no daemon listens, so before the first send of a round the daemon is
// asked: while it is away nothing new is read, the lines wait in their files, and the messages
// of the poll that found it away wait in the read list.  Never returns.
[[noreturn]] void readAndForwardMessages(ModuleSet& modules, SystemLogProbe& systemLog) {
  SyslogMessageForwarder forwarder(LOG_LOCAL3, 0, nullptr);
  forwarder.openForSending();
  MessageFilter cleaningUp;
  cleaningUp.setOutPriority(QELMessage::Warning);
  cleaningUp.setInMessageExpression("cleaning up");
  MessageFilter acceptAll;
  const QelCString workstation = workstationName();
  warnWithoutSystemLog(systemLog);
  // One pair of lists for every poll: emptied after each, they keep their room, so that a busy
  // source costs no list growth per poll (and the heap no large requests that would make it
  // tidy up all the small blocks the messages have just left).
  QelTValOrderedVector<QELMessage*> readList;  // owns the polled messages until they are sent
  QelTValOrderedVector<QELMessage*> sendList;

  for (;;) {
    if (readList.size() > 0) {  // held back: they go first, once a daemon listens again
      if (!systemLog.listening()) {
        reporter().reportDroppedLines();
        sleep(1);
        continue;
      }
      forwardMessages(readList, sendList, cleaningUp, acceptAll, forwarder);
      readList.clear();
    }
    bool drained = true;       // no source stopped at its limit in this round
    bool daemonAsked = false;  // once a round is enough
    for (int i = 0; i < modules.size() && readList.size() == 0; ++i) {
      MessageSource* source = modules.source(i);
      if (!source->isValid()) modules.retry(i);
      if (!source->isValid()) continue;
      // The messages a poll builds take their workstation, component and label from these.
      QELMessage::defaultWorkstation = workstation;
      QELMessage::defaultComponent = source->getName();
      QELMessage::defaultLabel = source->getName();
      SourceVisit visit;
      do {
        if (source->readNewMessages(readList) > 0) {
          if (!daemonAsked) {
            daemonAsked = true;
            if (!systemLog.listening()) break;  // the messages stay in readList
          }
          forwardMessages(readList, sendList, cleaningUp, acceptAll, forwarder);
        }
        readList.clear();
      } while (visit.pollAgain(source->bytesReadByLastPoll()));
      if (visit.reachedLimit()) drained = false;
    }
    reporter().reportDroppedLines();
    if (drained) sleep(1);
  }
}

// -printOnly: writes the new raw lines of every usable source to standard output.  A source
// that could not be opened stays silent, unless it only lacked a descriptor.  Returns (status
// 1) only when standard output can no longer be written: the lines would be lost.
int printNewMessages(ModuleSet& modules) {
  for (;;) {
    bool drained = true;
    for (int i = 0; i < modules.size(); ++i) {
      MessageSource* source = modules.source(i);
      if (!source->isValid() && modules.shortOfDescriptors(i)) modules.retry(i);
      if (!source->isValid()) continue;
      SourceVisit visit;
      do {
        QelCString text;
        if (source->readNewMessages(text) > 0 && !printText(text)) {
          const int failure = errno;
          reporter().line(Reporter::Err,
                          "tmsTest: cannot write standard output: ", strerror(failure),
                          "; stopping");
          return 1;
        }
      } while (visit.pollAgain(source->bytesReadByLastPoll()));
      if (visit.reachedLimit()) drained = false;
    }
    reporter().reportDroppedLines();
    if (drained) sleep(1);
  }
}

int main(int argc, char** argv) {
  // A reader of standard output that has gone must not end the program: a diagnostic line
  // that cannot be written is dropped, and -printOnly stops in order.
  signal(SIGPIPE, SIG_IGN);
  holdStandardDescriptors();
  // The sources write their "opening: " lines to std::cout: through the reporter, they never
  // wait for a slow reader either.
  static ReporterStreamBuffer outBuffer(Reporter::Out);
  std::cout.rdbuf(&outBuffer);
  // The error module's reports too.
  set_error_handler([](const char* text) { reporter().line(Reporter::Err, text); });
  set_log_message_handler([](const char* text) { reporter().line(Reporter::Out, text); });

  // Options count only in the first place and only spelled exactly; anything else is a module.
  if (argc < 2 || strcmp(argv[1], "-v") == 0) {
    printBannerAndUsage();
    exit(1);
  }
  bool forwarding = true;
  int firstModule = 1;
  if (strcmp(argv[1], "-printOnly") == 0) {
    forwarding = false;
    firstModule = 2;
  }

  raiseOpenFileLimit();
  // The sockets that forwarding needs come before the module files, which may take every
  // descriptor left: the daemon probe's, and syslog(3)'s own, connected now (identity and
  // facility stay the defaults; every record names its facility).
  std::unique_ptr<SystemLogProbe> systemLog;
  if (forwarding) {
    systemLog.reset(new SystemLogProbe);
    openlog(nullptr, LOG_NDELAY, 0);
  }
  ModuleSet modules;
  modules.open(argv + firstModule, argc - firstModule);

  if (forwarding) readAndForwardMessages(modules, *systemLog);
  return printNewMessages(modules);
}
