// One module file that a source follows: the open file, the night it belongs to, the unfinished
// last line carried from one poll to the next, how far it has been read, and the stamp of the
// last line dated in it.  Owned by one TeskMessageSource, which holds the current night's file
// and, for a while after a night switch, the retiring one; each costs one poll buffer.
#pragma once

#include <cstring>

#include "support/rwFileExt.h"
#include "time/TimeStamp.h"

class FollowedFile {
 public:
  // The most one poll delivers, carried bytes included; a longer line is cut (see poll).
  static constexpr int BufferSize = 8192;

  // Takes over file (open, positioned at its start) for the night whose date night holds.
  FollowedFile(RWFileExt* file, const TimeStamp& night);
  ~FollowedFile() { delete file; }
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  RWFileExt& stream() { return *file; }
  const TimeStamp& night() const { return nightStamp; }
  // The night as a day number: later nights have larger numbers.
  long nightNumber() const;
  // The file now counts as the given later night's (a daily name that leads to the same file).
  void moveToNight(const TimeStamp& night) { nightStamp = night; }

  // The file's device and inode, taken once at the start; false when they could not be had.
  bool identity(FileIdentity& identity) const {
    identity = fileIdentity;
    return identityKnown;
  }
  bool sameFileAs(const FollowedFile& other) const {
    return identityKnown && other.identityKnown && fileIdentity == other.fileIdentity;
  }
  long readOffset() const { return offset; }  // where the next read starts
  // The end of the last complete line handed out, its newline included: the unfinished line
  // starts here.  An over-long line, handed out cut, counts as complete only once its newline
  // has been read.
  long completeOffset() const { return lineEnd; }
  int bytesReadByLastPoll() const { return lastPollBytes; }
  // 1 when the last poll cut a line at BufferSize, else 0.
  int linesCutByLastPoll() const { return lastPollCut; }

  // Positions the file at offset, forgetting any unfinished line; false when that fails.
  bool moveTo(long position);
  // From the current position back to just behind the last newline before it: 0, or
  // MessageSource::NoNewline when none precedes it (then at the file's start).  The last
  // complete line before that position, when it is a log line, gives the previous stamp (see
  // isFarBehindPrevious).
  int rewindToLineStart();

  // Reads what is new, at most one buffer, and hands the complete lines in buffer[0, length) to
  // deliver(begin, length) before the unfinished tail moves to the front.  Returns the bytes of
  // complete lines handed out; 0 with deliver(begin, 0) called when only an unfinished line
  // came in; the read's result (0 or less) without a call when nothing new came.
  template <typename Deliver>
  int poll(Deliver&& deliver);
  // Hands out the unfinished last line ended with a newline, once the file is given up and its
  // writer will never finish it: its length, or 0 without a call when there is none.
  template <typename Deliver>
  int handOutUnfinishedLine(Deliver&& deliver);

  // The stamp of the file's previous dated line: a stamp more than half a day before it
  // suggests a line written after the noon that ended the file's night (its time of day then
  // names the wrong day).  A file opened at its end takes it from its last complete line.
  bool isFarBehindPrevious(const TimeStamp& stamp) const {
    return previousKnown && stamp.mjd < previousMjd - 0.5;
  }
  void notePrevious(const TimeStamp& stamp) {
    previousMjd = stamp.mjd;
    previousKnown = true;
  }

 private:
  RWFileExt* file;       // owned, open
  TimeStamp nightStamp;  // the night the file belongs to
  bool identityKnown = false;
  FileIdentity fileIdentity;
  long offset = 0;   // the file offset behind the last byte read
  long lineEnd = 0;  // the file offset behind the newline of the last complete line
  // buffer[0, carryLength) is the unfinished last line of the previous poll, and new bytes are
  // read in behind it.  One byte more than a poll for a terminating NUL.
  char buffer[BufferSize + 1];
  int carryLength = 0;
  bool skippingLongLine = false;  // dropping the rest of a line cut at BufferSize
  int lastPollBytes = 0;          // bytes the last poll read from the file
  int lastPollCut = 0;            // the last poll cut a line (1) or not (0)
  bool previousKnown = false;     // previousMjd holds the stamp of a line of this file
  double previousMjd = 0;
};

// buffer[0, carryLength) never holds a newline: it is the start of the line being written.
// A line that does not fit the buffer, e.g. 10000 'a's and a newline, is handed out as its
// first BufferSize - 1 (8191) 'a's and a newline; the other 1809 'a's are dropped, by as many
// polls as it takes, each of which reports the bytes it read.
template <typename Deliver>
int FollowedFile::poll(Deliver&& deliver) {
  lastPollBytes = 0;
  lastPollCut = 0;
  int n = file->readBytes(buffer + carryLength, BufferSize - carryLength);
  if (n <= 0) return n;
  lastPollBytes = n;
  offset += n;
  if (skippingLongLine) {  // carryLength is 0 meanwhile
    const char* newline = static_cast<const char*>(memchr(buffer, '\n', n));
    if (newline == nullptr) return 0;
    skippingLongLine = false;
    n -= static_cast<int>(newline + 1 - buffer);
    memmove(buffer, newline + 1, n);
    lineEnd = offset - n;
  }
  const int total = carryLength + n;
  const char* lastNewline = static_cast<const char*>(memrchr(buffer + carryLength, '\n', n));
  if (lastNewline != nullptr) {
    const int complete = static_cast<int>(lastNewline + 1 - buffer);
    lineEnd = offset - (total - complete);
    deliver(buffer, complete);
    carryLength = total - complete;
    memmove(buffer, buffer + complete, carryLength);
    return complete;
  }
  if (total == BufferSize) {
    buffer[BufferSize - 1] = '\n';
    deliver(buffer, BufferSize);
    carryLength = 0;
    skippingLongLine = true;
    lastPollCut = 1;
    return BufferSize;
  }
  carryLength = total;
  deliver(buffer, 0);
  return 0;
}

template <typename Deliver>
int FollowedFile::handOutUnfinishedLine(Deliver&& deliver) {
  if (carryLength == 0) return 0;
  buffer[carryLength] = '\n';  // within the buffer: a carried line is shorter than BufferSize
  const int length = carryLength + 1;
  carryLength = 0;
  lineEnd = offset;
  deliver(buffer, length);
  return length;
}
