// Keeps the messages of the last poll once they have been sent, so that the next poll fills them
// in again instead of building new ones: a forwarded line then costs no allocation for the
// message, and none for its text when that is as long as the spare's last one (a text of
// another length is refitted by the string's storage policy).  The recycler owns the spare
// messages it holds; a message it makes belongs to the caller, who either deletes it or gives
// it back.  One recycler a thread (forThisThread); a message may be given back to any of them.
#pragma once

#include <vector>

#include "messages/qelMessage.h"
#include "time/TimeStamp.h"

class MessageRecycler {
 public:
  // Spares beyond this many are deleted: more than the messages of the largest possible poll.
  static constexpr unsigned MaxSpares = 1024;

  static MessageRecycler& forThisThread();

  MessageRecycler() = default;
  ~MessageRecycler();
  MessageRecycler(const MessageRecycler&) = delete;
  MessageRecycler& operator=(const MessageRecycler&) = delete;

  // The message that `new QELMessage(text, &stamp, priority, nullptr, nullptr, nullptr)` would
  // build, in a spare when there is one: the texts not given take the class-wide defaults.
  QELMessage* make(const char* text, const TimeStamp& stamp, QELMessage::PriorityStates priority);
  // Takes the message over (null is ignored); it must have come from new, here or anywhere.
  void giveBack(QELMessage* message);

  unsigned spareCount() const { return static_cast<unsigned>(spares.size()); }

 private:
  std::vector<QELMessage*> spares;  // owned; their contents are those of their last use
};
