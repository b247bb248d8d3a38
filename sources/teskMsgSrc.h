// Follows one module's daily log file: opens the file of the current night, hands out the lines
// completed since the last poll (raw, or parsed into QELMessages) and moves on to the next
// night's file once the old one has gone quiet.  The source owns its open file and the stamp of
// that file's night; the time source it may be given stays the caller's and must outlive it.
#pragma once

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/messageSource.h"
#include "support/rwFileExt.h"
#include "time/TimeStamp.h"

class TeskMessageSource final : public MessageSource {
 public:
  // The most one poll delivers, carried bytes included; a longer line is cut (see the poll).
  static constexpr int PollBufferSize = 8192;

  TeskMessageSource();
  // timeSource (may be null: the clock) is read as now on every use, so a caller can move it.
  // Opens path at once; the caller asks isValid() whether that worked.
  TeskMessageSource(const char* path, TimeStamp* timeSource);
  ~TeskMessageSource();
  TeskMessageSource(const TeskMessageSource&) = delete;
  TeskMessageSource& operator=(const TeskMessageSource&) = delete;

  // Opens the current night's file of the base path, positioned behind its last complete line.
  // 0, -1 for a null path (nothing changes) or a missing file, -4 for a file without newline
  // (open and positioned at its start).
  int openSource(const char* path) override;
  // Opens the base path again.  After a failed open the file found now is read from its start:
  // everything in it was written while the source waited for it.
  int retryOpenSource() override;
  int closeSource() override;
  // Raw poll: the lines completed since the last poll, each ending in a newline.  Returns the
  // bytes placed in out; 0 with out emptied when only an unfinished line came in; 0 or less
  // with out untouched when nothing new came (-1: no open file).
  int readNewMessages(QelCString& out) override;
  // Message poll: appends one new QELMessage per parseable new line; returns how many.
  int readNewMessages(QelTValOrderedVector<QELMessage*>& out) override;
  bool isValid() override;
  int bytesReadByLastPoll() override { return lastPollBytes; }

  // Prints "opening: <path>"; -1 when path cannot be read.  The caller closes any file first.
  // positionAtEnd 0 reads the file from its start.
  int openLogFile(const char* path, const TimeStamp& date, int positionAtEnd);
  int closeLogFile();
  // -1 without an open file; else the result of rewindToStartOfCurrentMessage from the end.
  int positionAtEndOfMessages();
  // Moves back from the current position to just behind the last newline before it: 0, -2
  // without an open file, -4 when no newline precedes it (then at the file's start).
  int rewindToStartOfCurrentMessage();

  // One log line 'HH:MM:SS.FFF [Priority] text' of this source's file, dated on the file's
  // night; only the text up to the first newline is looked at.  A new message, made by the
  // thread's MessageRecycler, that the caller deletes or gives back; null when the line is
  // malformed or no file is open.
  QELMessage* stringToMessage(const char* line);

  // Now: the time source when set, else a fresh reading of the clock.
  TimeStamp* getTimeMember();
  void setTimeSource(TimeStamp* newTimeSource) { timeSource = newTimeSource; }
  static void getFormattedDate(QelCString& out, TimeStamp& stamp);

 private:
  TimeStamp nightStamp();
  QelCString dailyFileName(const TimeStamp& night) const;
  int openCurrentNight(int positionAtEnd);
  int switchNightIfQuiet(int readResult);
  QELMessage* parseLine(const char* begin, const char* end);
  // Reads what is new, at most one buffer, and hands the complete lines in carry[0, length) to
  // deliver(begin, length) before the unfinished tail moves to the front.  Returns what the raw
  // poll returns.
  template <typename Deliver>
  int poll(Deliver&& deliver);

  TimeStamp* fileDate = nullptr;    // owned: the night the open file belongs to; null if closed
  TimeStamp currentTime;            // the last reading of the clock
  TimeStamp* timeSource = nullptr;  // not owned: now, when set
  RWFileExt* file = nullptr;        // owned: the open log file
  // The poll buffer: carry[0, carryLength) is the unfinished last line of the previous poll,
  // and new bytes are read in behind it.  One byte more than a poll for a terminating NUL.
  char carry[PollBufferSize + 1];
  int carryLength = 0;
  bool skippingLongLine = false;  // dropping the rest of a line cut at PollBufferSize
  int lastPollBytes = 0;          // bytes the last poll read from the file
  bool lastOpenFailed = false;    // the last open found no readable file
  QelCString basePath;            // as given to openSource, e.g. '/logs/ccd'
};
