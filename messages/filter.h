// Decides whether a message is of interest and may rewrite it.  Up to two criteria (the
// priority must equal inPriority; the text must match inMessageExpression) and up to two
// actions (a new priority, a new text); each is absent until its setter is called and stays
// present from then on.  The filter owns its expression and its out-text.
//
//   MessageFilter cleaning;                          // the forwarding loop's first filter
//   cleaning.setInMessageExpression("cleaning up");
//   cleaning.setOutPriority(QELMessage::Warning);
//   cleaning.filterMessage(m);  // 'Now cleaning up disk' -> 2, priority Warning
//                               // 'Cleaning up'          -> 0, unchanged
#pragma once

#include <optional>

#include "messages/qelMessage.h"
#include "messages/regexp.h"
#include "qelStd/qelStdLib/QelCString.h"

class MessageFilter {
 public:
  MessageFilter();
  ~MessageFilter();
  MessageFilter(const MessageFilter&) = delete;
  MessageFilter& operator=(const MessageFilter&) = delete;

  // Each returns 0 on success and -1 when no storage could be had (the criterion or action
  // is then absent).
  int setInPriority(QELMessage::PriorityStates priority);
  int setOutPriority(QELMessage::PriorityStates priority);
  // Drops the present expression first.  -2 when pattern does not compile: the filter is then
  // left without a text criterion at all.
  int setInMessageExpression(const char* pattern);
  int setOutMessage(const char* text);

  // 0: a criterion failed, message unchanged.  1: accepted, no action present.  2: accepted
  // and the actions applied (even when they change nothing).
  int filterMessage(QELMessage& message);

 private:
  std::optional<QELMessage::PriorityStates> inPriority;
  std::optional<QELMessage::PriorityStates> outPriority;
  RegExp* inMessageExpression;  // owned; null when absent, never one that failed to compile
  QelCString* outMessage;       // owned; null when absent
};
