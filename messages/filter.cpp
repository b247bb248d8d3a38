/*
 * Setters store the criteria and actions; filterMessage tests every criterion before it touches
 * the message, so a rejected one stays as it came.
 */
#include "messages/filter.h"

#include <new>

MessageFilter::MessageFilter() : inMessageExpression(nullptr), outMessage(nullptr) {}

MessageFilter::~MessageFilter() {
  delete inMessageExpression;
  delete outMessage;
}

int MessageFilter::setInPriority(QELMessage::PriorityStates priority) {
  inPriority = priority;
  return 0;
}

int MessageFilter::setOutPriority(QELMessage::PriorityStates priority) {
  outPriority = priority;
  return 0;
}

int MessageFilter::setInMessageExpression(const char* pattern) {
  delete inMessageExpression;
  // Cleared before the new below, so that a failed setup leaves no dangling pointer for
  // filterMessage or the destructor.
  inMessageExpression = nullptr;
  RegExp* fresh;
  try {
    fresh = new RegExp(pattern);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // An invalid expression matches nothing: if kept, it would make filterMessage reject every
  // message.
  if (!fresh->isValid()) {
    delete fresh;
    return -2;
  }
  inMessageExpression = fresh;
  return 0;
}

int MessageFilter::setOutMessage(const char* text) {
  delete outMessage;
  outMessage = nullptr;
  try {
    outMessage = new QelCString(text);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int MessageFilter::filterMessage(QELMessage& message) {
  // The priority test is a compare; regexec is the expensive part, so it comes second.
  if (inPriority && *inPriority != message.priority) return 0;
  if (inMessageExpression != nullptr && inMessageExpression->match(message.message) == 0) return 0;
  int result = 1;
  if (outPriority) {
    message.priority = *outPriority;
    result = 2;
  }
  if (outMessage != nullptr) {
    // The out-text is held whole and cut here by setMessage: 200 characters become 160.
    message.setMessage(*outMessage);
    result = 2;
  }
  return result;
}
