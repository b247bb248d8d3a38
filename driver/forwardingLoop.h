// The default mode, one round at a time: every new line of every module goes to the system log
// as a record, messages saying "cleaning up" as warnings.  A module whose file is not open is
// tried again each round.  syslog(3) drops records without a word while no daemon listens, so
// before the first send of a round the daemon is asked, and again after each poll's records
// (those sent as it went away are counted apart, as unconfirmed); while it is away nothing new
// is read, the lines wait in their files, and the messages of the poll that found it away are
// held back until it returns.  The loop owns the filters, the read and send lists and the held
// messages; the probe and the sender are the caller's and must outlive it.
#pragma once

#include <functional>

#include "sources/moduleCounters.h"
#include "driver/round.h"
#include "syslog/systemLogProbe.h"
#include "messages/filter.h"
#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "syslog/syslogfwd.h"

class MessageSource;
class ModuleSet;

// Where the loop hands the accepted messages of one poll.  It neither keeps nor changes them.
class MessageSender {
 public:
  virtual void send(QelTValOrderedVector<QELMessage*>& messages) = 0;

 protected:
  ~MessageSender() = default;
};

// The sender of the program: one syslog record per message on facility local3.
class SystemLogSender final : public MessageSender {
 public:
  SystemLogSender();
  void send(QelTValOrderedVector<QELMessage*>& messages) override;

 private:
  SyslogMessageForwarder forwarder;
};

class ForwardingLoop {
 public:
  // stopAsked tells whether a stop has been asked for (in the program: a stop signal came);
  // the loop asks it after each poll.
  ForwardingLoop(SystemLogProbe& daemon, MessageSender& sender, std::function<bool()> stopAsked);
  ~ForwardingLoop();  // gives the held messages back
  ForwardingLoop(const ForwardingLoop&) = delete;
  ForwardingLoop& operator=(const ForwardingLoop&) = delete;

  // One warning line on standard error when no daemon listens now.
  void warnWithoutDaemon();

  // Sends what was held back once a daemon listens again, then visits every module in order;
  // once a stop is asked for, after the poll in progress has been sent, it visits no more.
  Round runRound(ModuleSet& modules);

 private:
  // Passes the messages of source through the filters, sends those accepted (counted in the
  // source's counters) and gives them all back for the next poll to fill in; messages is left
  // empty.  False when no daemon listens any more after the sends.
  bool forward(QelTValOrderedVector<QELMessage*>& messages, MessageSource& source);
  // One warning line: records of module were sent as the daemon went away.
  void warnUnconfirmed(const char* module, unsigned records);
  // Keeps the messages of source's last poll until a daemon listens; readList is left empty.
  void holdBack(MessageSource* source);

  SystemLogProbe& daemon;
  MessageSender& sender;
  std::function<bool()> stopAsked;
  MessageFilter cleaningUp;  // "cleaning up" -> Warning
  MessageFilter acceptAll;
  const QelCString workstation;  // HOST, else the machine's name, else empty
  // One pair of lists for every poll: emptied after each, they keep their room, so that a busy
  // source costs no list growth per poll (and the heap no large requests that would make it
  // tidy up all the small blocks the messages have just left).
  QelTValOrderedVector<QELMessage*> readList;  // owns the polled messages until they are sent
  QelTValOrderedVector<QELMessage*> sendList;  // refers to those of them the filters accepted
  // Owned: the messages of the poll that found no daemon listening, in file order.  They go
  // before anything new once one listens again.  Empty while a daemon listens.
  QelTValOrderedVector<QELMessage*> heldBack;
  MessageSource* heldBackSource = nullptr;  // the source they came from, while any are held
};
