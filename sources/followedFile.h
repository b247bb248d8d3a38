// One module file that a source follows: the open file, the path it was opened by and the night
// it belongs to, the unfinished last line carried from one poll to the next, how far it has been
// read and handed on, a sample of its content that tells it from another file on the same inode
// or from itself written again, and the stamp of the last line dated in it.  Owned by one
// TeskMessageSource, which holds the current night's file and, for a while after a night switch,
// the retiring one (see LeftFiles); each costs one poll buffer.
#pragma once

#include <sys/stat.h>

#include <cstring>

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/moduleStanding.h"
#include "support/filePosition.h"
#include "support/rwFileExt.h"
#include "time/TimeStamp.h"

class FollowedFile {
 public:
  // The most one poll delivers, carried bytes included; a longer line is cut (see poll).
  static constexpr int BufferSize = 8192;

  // Takes over file (open by path, positioned at its start) for the night whose date night
  // holds.  Takes a sample of its first line (one pread).
  FollowedFile(RWFileExt* file, const char* path, const TimeStamp& night);
  ~FollowedFile();
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  RWFileExt& stream() { return *file; }
  int descriptor() { return fileno(file->GetStream()); }
  // The path it was opened by, e.g. '/logs/ccd.2005-07-22'.
  const QelCString& path() const { return openedBy; }
  const TimeStamp& night() const { return nightStamp; }
  // The night as a day number: later nights have larger numbers.
  long nightNumber() const;
  // The file now counts as the given later night's, whose daily name path leads to it too.
  void moveToNight(const TimeStamp& night, const QelCString& path) {
    nightStamp = night;
    openedBy = path;
  }
  // Its size now (one fstat), 0 when it cannot be told.
  long size();

  // The file's device and inode, taken once at the start; false when they could not be had.
  bool identity(FileIdentity& identity) const {
    identity = fileIdentity;
    return identityKnown;
  }
  bool sameFileAs(const FollowedFile& other) const {
    return identityKnown && other.identityKnown && fileIdentity == other.fileIdentity;
  }
  // Told when the file is given up (it is closed): a registry of the files open for modules.
  void setOnClose(void (*onClose)(const FileIdentity&, const void*), const void* owner) {
    closeHook = onClose;
    closeOwner = owner;
  }
  long readOffset() const { return offset; }  // where the next read starts
  // The end of the last complete line handed out, its newline included: the unfinished line
  // starts here.  An over-long line, handed out cut, counts as complete only once its newline
  // has been read.
  long completeOffset() const { return lineEnd; }
  int bytesReadByLastPoll() const { return lastPollBytes; }
  // 1 when the last poll cut a line at BufferSize, else 0.
  int linesCutByLastPoll() const { return lastPollCut; }

  // Positions the file at offset, forgetting any unfinished line; false when that fails.  The
  // bytes before it are sampled (one pread) for the content check.
  bool moveTo(long position);

  // The end of the last complete line whose message was handed on (see
  // MessageSource::pollForwarded) becomes that of the last complete line read, with its sample.
  void markForwarded() {
    forwarded = lineEnd;
    forwardedTailLength = recentLength;
    std::memcpy(forwardedTail, recent, static_cast<size_t>(recentLength));
  }
  // The content check at the forwarded offset (or, with atForwarded false, at the end of the
  // last complete line read).  A first line still unfinished when it was sampled is sampled
  // again (one pread) once the file holds more than that.
  void contentCheck(ContentCheck& out, bool atForwarded = true);
  // Where the file stands: its path, identity and forwarded offset, with the content check there.
  void keep(KeptFile& kept);
  // The file was started anew by its writer: read again from its start, and sampled anew.
  void startAnew();
  // Whether the file still holds what it held: the bytes before the end of the last complete
  // line read and, with head, its first line: one pread, or two when they lie apart.  False for a file cut
  // shorter or written again: then it is no longer the file that was read.
  bool stillHoldsWhatWasRead(bool head);
  // Whether the file holds the content check at offset: its first bytes are the check's head,
  // the bytes ending at offset its tail.  At most two preads; an empty check always holds.
  bool holds(const ContentCheck& check, long at);
  // From the current position back to just behind the last newline before it: 0, or
  // MessageSource::NoNewline when none precedes it (then at the file's start).  The last
  // complete line before that position, when it is a log line, gives the previous stamp (see
  // isFarBehindPrevious).
  int rewindToLineStart();
  // Behind the last complete line: rewindToLineStart from the end.
  int moveToEnd();
  // At offset, or behind the last complete line when the file is shorter now (cut since).
  int moveToAtMost(long offset);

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
  QelCString openedBy;   // see path()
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
  // What the file is known to hold: its first line (at most HeadBytes; headComplete once it
  // ends in a newline or fills them) and the bytes ending at lineEnd (recent) and at
  // forwarded.  Filled from the poll buffer as lines are read.
  void sampleHead();
  void noteComplete(const char* bytes, int length, bool contiguous);
  bool readAt(char* into, int length, long at) const;
  char head[ContentCheck::HeadBytes];
  int headLength = 0;
  bool headComplete = false;
  char recent[ContentCheck::TailBytes];
  int recentLength = 0;
  long forwarded = 0;
  char forwardedTail[ContentCheck::TailBytes];
  int forwardedTailLength = 0;
  void (*closeHook)(const FileIdentity&, const void*) = nullptr;
  const void* closeOwner = nullptr;
  bool previousKnown = false;  // previousMjd holds the stamp of a line of this file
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
    const int ended = static_cast<int>(newline + 1 - buffer);
    noteComplete(buffer, ended, false);  // the line's first part is no longer at hand
    n -= ended;
    memmove(buffer, newline + 1, n);
    lineEnd = offset - n;
  }
  const int total = carryLength + n;
  const char* lastNewline = static_cast<const char*>(memrchr(buffer + carryLength, '\n', n));
  if (lastNewline != nullptr) {
    const int complete = static_cast<int>(lastNewline + 1 - buffer);
    lineEnd = offset - (total - complete);
    noteComplete(buffer, complete, true);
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
  noteComplete(buffer, carryLength, true);
  buffer[carryLength] = '\n';  // within the buffer: a carried line is shorter than BufferSize
  const int length = carryLength + 1;
  carryLength = 0;
  lineEnd = offset;
  deliver(buffer, length);
  return length;
}

// The sample of the bytes ending at lineEnd moves on with it: bytes continue it when contiguous
// (they follow the sample in the file), else replace it.  At most TailBytes copied: the poll
// stays free of system calls and allocation.
inline void FollowedFile::noteComplete(const char* bytes, int length, bool contiguous) {
  constexpr int Tail = ContentCheck::TailBytes;
  if (length >= Tail) {
    std::memcpy(recent, bytes + length - Tail, Tail);
    recentLength = Tail;
    return;
  }
  const int keep = contiguous ? (recentLength < Tail - length ? recentLength : Tail - length) : 0;
  std::memmove(recent, recent + recentLength - keep, static_cast<size_t>(keep));
  std::memcpy(recent + keep, bytes, static_cast<size_t>(length));
  recentLength = keep + length;
}
