// One module file that a source follows, read as lines: the open file, the path it was opened by
// and the night it belongs to, the unfinished last line carried from one poll to the next, how
// far it has been read and handed on, the stamp of its last dated line, the sample of its
// content (ContentSample) and its claim in the register of open module files (given back with
// the file).  Owned by one TeskMessageSource, which holds the current night's file and, for a
// while after a night switch, the retiring one (see LeftFiles); each costs one poll buffer.
#pragma once

#include <sys/stat.h>

#include <cstring>

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/contentSample.h"
#include "sources/lineBuffer.h"
#include "sources/moduleStanding.h"
#include "sources/openModuleFiles.h"
#include "support/filePosition.h"
#include "support/rwFileExt.h"
#include "time/TimeStamp.h"

class FollowedFile {
 public:
  // The most one poll delivers, carried bytes included; a longer line is cut (see LineBuffer).
  static constexpr int BufferSize = LineBuffer::Size;

  // Takes over file (open by path, positioned at its start) for the night whose date night
  // holds.  Takes a sample of its first line (one pread).  claim, if any, is given back when the
  // file is.
  FollowedFile(RWFileExt* file, const char* path, const TimeStamp& night,
               OpenFileClaim claim = OpenFileClaim());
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
    sample.markForwarded();
  }
  // The content check at the forwarded offset (or, with atForwarded false, at the end of the
  // last complete line read); see ContentSample::check.
  void contentCheck(ContentCheck& out, bool atForwarded = true) {
    sample.check(descriptor(), out, atForwarded, atForwarded ? forwarded : lineEnd);
  }
  // Where the file stands: its path, identity and forwarded offset, with the content check there.
  void keep(KeptFile& kept);
  // The file was started anew by its writer: read again from its start, and sampled anew.
  void startAnew();
  // Whether the file still holds what it held: the bytes before the end of the last complete
  // line read and, with head, its first line.  False for a file cut shorter or written again:
  // then it is no longer the file that was read.
  bool stillHoldsWhatWasRead(bool head) { return sample.stillHeld(descriptor(), lineEnd, head); }
  // Whether the file holds the content check at offset: its first bytes are the check's head,
  // the bytes ending at offset its tail.
  bool holds(const ContentCheck& check, long at) {
    return ContentSample::holds(descriptor(), check, at);
  }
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
  LineBuffer lines;
  int lastPollBytes = 0;  // bytes the last poll read from the file
  int lastPollCut = 0;    // the last poll cut a line (1) or not (0)
  long forwarded = 0;     // the end of the last complete line whose message was handed on
  ContentSample sample;
  OpenFileClaim claim;
  bool previousKnown = false;  // previousMjd holds the stamp of a line of this file
  double previousMjd = 0;
};

template <typename Deliver>
int FollowedFile::poll(Deliver&& deliver) {
  lastPollBytes = 0;
  lastPollCut = 0;
  const int n = file->readBytes(lines.space(), lines.room());
  if (n <= 0) return n;
  lastPollBytes = n;
  offset += n;
  bool ended = false, cut = false;
  const int result = lines.take(
      n, ended, cut,
      [this](const char* bytes, int length, bool contiguous) {
        sample.noteComplete(bytes, length, contiguous);
      },
      deliver);
  if (ended) lineEnd = offset - lines.carried();
  lastPollCut = cut ? 1 : 0;
  return result;
}

template <typename Deliver>
int FollowedFile::handOutUnfinishedLine(Deliver&& deliver) {
  if (lines.carried() > 0) lineEnd = offset;
  return lines.handOutUnfinished(
      [this](const char* bytes, int length, bool) { sample.noteComplete(bytes, length, true); },
      deliver);
}
