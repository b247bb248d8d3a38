// tmsTest: follows the daily log files of software modules and forwards every new line, as a
// structured record, to the system log (facility local3); with -printOnly it prints the new
// lines instead.  Both loops run until the process is killed.
//
//   tmsTest [-printOnly] <moduleNames>      e.g.  tmsTest /data/logs/ccdcontrol /data/logs/motor
#include <limits.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "driver/sourceVisit.h"
#include "driver/systemLogProbe.h"
#include "messages/filter.h"
#include "messages/messageRecycler.h"
#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/messageSource.h"
#include "sources/teskMsgSrc.h"
#include "syslog/syslogfwd.h"

namespace {

const char* const versionString = "1.1";

void printBannerAndUsage() {
  std::cout << "TeskMessageSource Test Program " << versionString << std::endl;
  std::cout << "Usage: tmsTest [-printOnly] <moduleNames>" << std::endl;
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
  std::cerr << "tmsTest: warning: no syslog daemon listens on /dev/log; new lines wait in their "
               "files until one does"
            << std::endl;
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
[[noreturn]] void readAndForwardMessages(QelTValOrderedVector<MessageSource*>& sources) {
  SyslogMessageForwarder forwarder(LOG_LOCAL3, 0, nullptr);
  forwarder.openForSending();
  MessageFilter cleaningUp;
  cleaningUp.setOutPriority(QELMessage::Warning);
  cleaningUp.setInMessageExpression("cleaning up");
  MessageFilter acceptAll;
  const QelCString workstation = workstationName();
  SystemLogProbe systemLog;
  warnWithoutSystemLog(systemLog);
  // One pair of lists for every poll: emptied after each, they keep their room, so that a busy
  // source costs no list growth per poll (and the heap no large requests that would make it
  // tidy up all the small blocks the messages have just left).
  QelTValOrderedVector<QELMessage*> readList;  // owns the polled messages until they are sent
  QelTValOrderedVector<QELMessage*> sendList;

  for (;;) {
    if (readList.size() > 0) {  // held back: they go first, once a daemon listens again
      if (!systemLog.listening()) {
        sleep(1);
        continue;
      }
      forwardMessages(readList, sendList, cleaningUp, acceptAll, forwarder);
      readList.clear();
    }
    bool drained = true;       // no source stopped at its limit in this round
    bool daemonAsked = false;  // once a round is enough
    for (unsigned i = 0; i < sources.size() && readList.size() == 0; ++i) {
      MessageSource* source = sources[i];
      if (!source->isValid()) source->retryOpenSource();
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
    if (drained) sleep(1);
  }
}

// -printOnly: writes the new raw lines of every usable source to standard output.  A source
// that could not be opened stays silent.  Never returns.
[[noreturn]] void printNewMessages(QelTValOrderedVector<MessageSource*>& sources) {
  for (;;) {
    bool drained = true;
    for (unsigned i = 0; i < sources.size(); ++i) {
      MessageSource* source = sources[i];
      if (!source->isValid()) continue;
      SourceVisit visit;
      do {
        QelCString text;
        if (source->readNewMessages(text) > 0) std::cout << text << std::endl;
      } while (visit.pollAgain(source->bytesReadByLastPoll()));
      if (visit.reachedLimit()) drained = false;
    }
    if (drained) sleep(1);
  }
}

int main(int argc, char** argv) {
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

  // The sources live until the process is killed.
  QelTValOrderedVector<MessageSource*> sources;
  for (int i = firstModule; i < argc; ++i) {
    const char* arg = argv[i];
    std::cout << "opening source: " << arg << std::endl;
    TeskMessageSource* source = new TeskMessageSource(arg, nullptr);
    // 'logs/ccd' -> 'ccd', 'ccd' -> 'ccd', 'logs/' -> ''
    const unsigned slash = QelCString(arg).last('/');
    source->setName(slash == QEL_NPOS ? arg : arg + slash + 1);
    std::cout << arg << " valid: " << (source->isValid() ? 1 : 0) << std::endl;
    if (arg[0] == '-' && !source->isValid()) {
      // Most likely an option this program does not have, e.g. --help.
      std::cerr << "tmsTest: '" << arg << "' is taken as a module path; no such module file"
                << std::endl;
    }
    sources.append(source);
  }

  if (forwarding) readAndForwardMessages(sources);
  printNewMessages(sources);
}
