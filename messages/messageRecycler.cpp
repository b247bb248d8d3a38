/*
 * forThisThread gives each thread its own stack of spares, so no lock is taken; make refills the
 * one given back last.
 */
#include "messages/messageRecycler.h"

MessageRecycler& MessageRecycler::forThisThread() {
  thread_local MessageRecycler recycler;
  return recycler;
}

MessageRecycler::~MessageRecycler() {
  for (QELMessage* message : spares) delete message;
}

QELMessage* MessageRecycler::make(const char* text, const TimeStamp& stamp,
                                  QELMessage::PriorityStates priority) {
  if (spares.empty()) return new QELMessage(text, &stamp, priority, nullptr, nullptr, nullptr);
  QELMessage* message = spares.back();
  // Left on the list, it would be handed out twice.
  spares.pop_back();
  // init sets every field, so nothing of the last use remains.
  message->init(text, &stamp, priority, nullptr, nullptr, nullptr);
  return message;
}

void MessageRecycler::giveBack(QELMessage* message) {
  if (message == nullptr) return;
  if (spares.size() >= MaxSpares) {
    delete message;
    return;
  }
  spares.push_back(message);
}
