// From the log lines of a module's file to messages: each line taken apart where it lies
// (logLine.h), dated on its file's night and in file order, its text cut to the message's limit
// on a character boundary, the message made by the thread's MessageRecycler; the caller deletes
// it or gives it back.  Keeps nothing but the clock it is given (which must outlive it), read
// only for a line that seems to be a day late.
#pragma once

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/droppedLines.h"
#include "sources/followedFile.h"
#include "sources/moduleCounters.h"
#include "sources/sourceClock.h"
#include "time/TimeStamp.h"

class LineMessages {
 public:
  explicit LineMessages(SourceClock& clock) : clock(clock) {}

  // The message of the line [begin, end) (no newline in it) in a file of the night whose date
  // night holds; null when the line is no log line.  Needs no file or clock.
  static QELMessage* ofLine(const char* begin, const char* end, const TimeStamp& night);
  // The lines of text[0, length), the last one counted also without its newline.
  static uint64_t count(const char* text, int length);

  // Appends the message of each line of text[0, length) (complete lines read from file, each
  // ending in a newline) to out, and counts the lines read and those dropped as no log lines
  // (the first of them kept in dropped).  Returns how many messages it appended.
  int append(const char* text, int length, FollowedFile& file,
             QelTValOrderedVector<QELMessage*>& out, ModuleCounters& counters,
             DroppedLines& dropped);

 private:
  // The message of a line of file, dated after the lines before it (see dateInFileOrder).
  QELMessage* ofFileLine(const char* begin, const char* end, FollowedFile& file);
  void dateInFileOrder(TimeStamp& stamp, FollowedFile& file);

  SourceClock& clock;
};
