// The interface through which the driver sees a source of log messages: a display name, and
// operations to open, re-open, close and poll the source.  Sources live for the whole run and
// are never deleted through this interface.
#pragma once

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"

class MessageSource {
 public:
  virtual void setName(const char* newName) { name = newName; }
  virtual const char* getName() { return name; }

  // 0 on success, negative on failure (-1 for a null path or a missing input).
  virtual int openSource(const char* path) = 0;
  virtual int retryOpenSource() = 0;
  virtual int closeSource() = 0;
  // Raw poll: the newly completed lines, each ending in a newline; > 0 bytes placed in out.
  virtual int readNewMessages(QelCString& out) = 0;
  // Parsing poll: appends one new QELMessage per parseable new line; the caller deletes them, or
  // gives them back to the thread's MessageRecycler for the next poll to fill in again.
  virtual int readNewMessages(QelTValOrderedVector<QELMessage*>& out) = 0;
  virtual bool isValid() = 0;
  // The bytes the last poll (of either kind) took from the input, whether or not they made up
  // lines or messages: a caller that drains a backlog polls on while this is not 0.
  virtual int bytesReadByLastPoll() = 0;

 protected:
  ~MessageSource() = default;  // never destroyed through the interface

 private:
  QelCString name;
};
