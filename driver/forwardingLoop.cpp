#include "driver/forwardingLoop.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "driver/moduleSet.h"
#include "driver/sourceVisit.h"
#include "messages/messageRecycler.h"
#include "sources/messageSource.h"
#include "support/reporter.h"

namespace {

// The workstation of every record: HOST when set, else the machine's name, else empty.
QelCString workstationName() {
  const char* host = getenv("HOST");
  if (host != nullptr) return QelCString(host);
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return QelCString();
  name[HOST_NAME_MAX] = '\0';  // a cut name need not be terminated
  return QelCString(name);
}

}  // namespace

SystemLogSender::SystemLogSender() : forwarder(LOG_LOCAL3, 0, nullptr) {
  forwarder.openForSending();
}

void SystemLogSender::send(QelTValOrderedVector<QELMessage*>& messages) {
  forwarder.sendMessages(messages);
}

ForwardingLoop::ForwardingLoop(SystemLogProbe& daemon, MessageSender& sender,
                               std::function<bool()> stopAsked)
    : daemon(daemon),
      sender(sender),
      stopAsked(std::move(stopAsked)),
      workstation(workstationName()) {
  cleaningUp.setOutPriority(QELMessage::Warning);
  cleaningUp.setInMessageExpression("cleaning up");
}

ForwardingLoop::~ForwardingLoop() {
  MessageRecycler& recycler = MessageRecycler::forThisThread();
  for (unsigned i = 0; i < heldBack.size(); ++i) recycler.giveBack(heldBack[i]);
  for (unsigned i = 0; i < readList.size(); ++i) recycler.giveBack(readList[i]);
}

void ForwardingLoop::warnWithoutDaemon() {
  if (daemon.listening()) return;
  reporter().line(Reporter::Warn,
                  "tmsTest: warning: no syslog daemon listens on /dev/log; new lines wait in "
                  "their files until one does");
}

Round ForwardingLoop::runRound(ModuleSet& modules) {
  Round round;
  if (heldBack.size() > 0) {
    if (!daemon.listening()) {
      round.holding = true;
      return round;
    }
    const bool listens = forward(heldBack, *heldBackSource);
    heldBackSource->pollForwarded();
    heldBackSource = nullptr;
    round.sent = true;
    if (!listens) {
      round.holding = true;
      return round;
    }
  }
  bool daemonAsked = false;  // before the round's first send; forward asks after each
  for (int i = 0; i < modules.size(); ++i) {
    // Asked to stop: the messages already read have gone out; the other sources wait in their
    // files, behind the positions that the stop saves.
    if (stopAsked()) break;
    if (!modules.isDue(i)) continue;
    MessageSource* source = modules.source(i);
    if (!source->isValid()) modules.retry(i);
    if (!source->isValid()) continue;
    // The messages a poll builds take their workstation, component and label from these.
    QELMessage::defaultWorkstation = workstation;
    QELMessage::defaultComponent = source->getName();
    QELMessage::defaultLabel = source->getName();
    SourceVisit visit;
    do {
      bool listens = true;
      if (source->readNewMessages(readList) > 0) {
        if (!daemonAsked) {
          daemonAsked = true;
          if (!daemon.listening()) {
            holdBack(source);
            round.holding = true;
            return round;
          }
        }
        round.sent = true;
        listens = forward(readList, *source);
      }
      source->pollForwarded();  // its lines up to here were handed on, or were no log lines
      readList.clear();
      if (!listens) {
        // Gone while they were sent: nothing more goes out until one listens again.
        round.holding = true;
        return round;
      }
    } while (visit.pollAgain(source->bytesReadByLastPoll()) && !stopAsked());
    if (visit.reachedLimit()) round.drained = false;
  }
  return round;
}

// syslog(3) says nothing of a send that failed, and one fails while no daemon listens: a
// daemon found gone right after the sends may have missed any of them.  Those are not counted
// as sent but as unconfirmed, and said; they are not sent again, which would put in the log
// twice those that did arrive.  One connect(2) after each poll's records.
bool ForwardingLoop::forward(QelTValOrderedVector<QELMessage*>& messages, MessageSource& source) {
  const unsigned count = messages.size();
  for (unsigned i = 0; i < count; ++i) {
    QELMessage* message = messages[i];
    if (message == nullptr) continue;
    if (cleaningUp.filterMessage(*message) != 0 || acceptAll.filterMessage(*message) != 0) {
      sendList.append(message);
    }
  }
  bool listens = true;
  if (sendList.size() > 0) {
    sender.send(sendList);
    ModuleCounters& counters = source.counters();
    listens = daemon.listening();
    if (listens) {
      counters.recordsSent += sendList.size();
      counters.lastRecordTime = time(nullptr);  // no system call: the vDSO reads the clock
    } else {
      counters.recordsUnconfirmed += sendList.size();
      warnUnconfirmed(source.getName(), sendList.size());
    }
  }
  sendList.clear();
  MessageRecycler& recycler = MessageRecycler::forThisThread();
  for (unsigned i = 0; i < count; ++i) recycler.giveBack(messages[i]);
  messages.clear();
  return listens;
}

//   'tmsTest: warning: the syslog daemon went away while 12 records of ccd were sent;
//    they may be lost; new lines wait in their files until a daemon listens'        (one line)
void ForwardingLoop::warnUnconfirmed(const char* module, unsigned records) {
  char count[16];
  snprintf(count, sizeof count, "%u", records);
  reporter().line(Reporter::Warn, "tmsTest: warning: the syslog daemon went away while ", count,
                  records == 1 ? " record of " : " records of ", module,
                  records == 1 ? " was sent; it may be lost" : " were sent; they may be lost",
                  "; new lines wait in their files until a daemon listens");
}

// Only while no daemon listens: the pointers move, the messages stay where they are.
void ForwardingLoop::holdBack(MessageSource* source) {
  heldBackSource = source;
  for (unsigned i = 0; i < readList.size(); ++i) heldBack.append(readList[i]);
  readList.clear();
}
