#include "driver/forwardingLoop.h"

#include <limits.h>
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
  reporter().line(Reporter::Err,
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
    forward(heldBack, heldBackSource->counters());
    heldBackSource->pollForwarded();
    heldBackSource = nullptr;
    round.sent = true;
  }
  bool daemonAsked = false;  // once a round is enough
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
      if (source->readNewMessages(readList) > 0) {
        if (!daemonAsked) {
          daemonAsked = true;
          if (!daemon.listening()) {
            holdBack(source);
            round.holding = true;
            return round;
          }
        }
        forward(readList, source->counters());
        round.sent = true;
      }
      source->pollForwarded();  // its lines up to here were handed on, or were no log lines
      readList.clear();
    } while (visit.pollAgain(source->bytesReadByLastPoll()) && !stopAsked());
    if (visit.reachedLimit()) round.drained = false;
  }
  return round;
}

void ForwardingLoop::forward(QelTValOrderedVector<QELMessage*>& messages,
                             ModuleCounters& counters) {
  const unsigned count = messages.size();
  for (unsigned i = 0; i < count; ++i) {
    QELMessage* message = messages[i];
    if (message == nullptr) continue;
    if (cleaningUp.filterMessage(*message) != 0 || acceptAll.filterMessage(*message) != 0) {
      sendList.append(message);
    }
  }
  sender.send(sendList);
  if (sendList.size() > 0) {
    counters.recordsSent += sendList.size();
    counters.lastRecordTime = time(nullptr);  // no system call: the vDSO reads the clock
  }
  sendList.clear();
  MessageRecycler& recycler = MessageRecycler::forThisThread();
  for (unsigned i = 0; i < count; ++i) recycler.giveBack(messages[i]);
  messages.clear();
}

// Only while no daemon listens: the pointers move, the messages stay where they are.
void ForwardingLoop::holdBack(MessageSource* source) {
  heldBackSource = source;
  for (unsigned i = 0; i < readList.size(); ++i) heldBack.append(readList[i]);
  readList.clear();
}
