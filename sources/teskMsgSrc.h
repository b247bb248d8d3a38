// Follows one module's daily log file: opens the file of the current night, hands out the lines
// completed since the last poll (raw, or parsed into QELMessages) and walks on, night by night,
// to the clock's night once a file has gone quiet.  A coordinator: the nights are NightWalk's,
// the files left and the one still read for a minute LeftFiles', the looks at a quiet file
// QuietFileCheck's, the reading of one file FollowedFile's, the messages LineMessages'.  The
// source owns the file it follows; the time source and the register of open files it may be
// given stay the caller's and must outlive it.
#pragma once

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/followedFile.h"
#include "sources/leftFiles.h"
#include "sources/lineMessages.h"
#include "sources/messageSource.h"
#include "sources/moduleFileOpener.h"
#include "sources/moduleStanding.h"
#include "sources/nightWalk.h"
#include "sources/quietFileCheck.h"
#include "sources/sourceClock.h"
#include "sources/sourcePositions.h"
#include "time/TimeStamp.h"

class TeskMessageSource final : public MessageSource {
 public:
  // The most one poll delivers, carried bytes included; a longer line is cut (see FollowedFile).
  static constexpr int PollBufferSize = FollowedFile::BufferSize;

  TeskMessageSource() = default;
  // timeSource (may be null: the clock) is read as now on every use, so a caller can move it.
  // Opens path at once; the caller asks isValid() whether that worked.  The module files take
  // descriptors only below descriptorCeiling and are claimed in openFiles (null: none), see
  // ModuleFileOpener.
  TeskMessageSource(const char* path, TimeStamp* timeSource, OpenModuleFiles* openFiles = nullptr,
                    int descriptorCeiling = -1);
  ~TeskMessageSource();
  TeskMessageSource(const TeskMessageSource&) = delete;
  TeskMessageSource& operator=(const TeskMessageSource&) = delete;

  // The last open found no descriptor free (or only one at or above the ceiling).
  bool shortOfDescriptors() const { return opener.shortOfDescriptors(); }

  // Opens the current night's file of the base path, positioned behind its last complete line.
  // 0, NoInput for a null path (nothing changes) or a missing file, NoNewline for a file
  // without newline (open and positioned at its start).
  int openSource(const char* path) override;
  // Opens the base path again.  After a failed open the source waits for the file of a night
  // (see NightWalk::openWaited): read from its start, or on where it was left (see LeftFiles).
  int retryOpenSource() override;
  // Opens the base path where a run before this one left it (see standing): each kept file that
  // is still the same is read on from its offset, a kept file of an earlier night to its end and
  // the nights after it one by one; a source that waited for a night's file waits for it again.
  int openFromStanding(const char* path, const ModuleStanding& kept);
  // The followed file and the one still read for a while, each at the end of its last line
  // handed on, or the night whose file it waits for.  Allocates nothing once out has grown.
  void standing(ModuleStanding& out) override;
  int closeSource() override { return closeLogFile(); }
  // Raw poll: the lines completed since the last poll, each ending in a newline.  Returns the
  // bytes placed in out; 0 with out emptied when only an unfinished line came in; 0 or less
  // with out untouched when nothing new came (NoInput: no open file).
  int readNewMessages(QelCString& out) override;
  // Message poll: appends one new QELMessage per parseable new line; returns how many.
  int readNewMessages(QelTValOrderedVector<QELMessage*>& out) override;
  bool isValid() override { return current != nullptr; }
  bool cannotOpenFile() override { return current == nullptr && opener.cannotOpen(); }
  int bytesReadByLastPoll() override { return lastPollBytes; }
  FilePosition readPosition() override {
    return current != nullptr ? SourcePositions::in(*current, current->readOffset())
                              : FilePosition();
  }
  FilePosition forwardedPosition() override { return positions.forwardedPosition(); }
  void pollForwarded() override;
  int followedDescriptor() override { return current != nullptr ? current->descriptor() : -1; }
  // The followed file, then the one still read for a while.
  int filesRead(ReadFile* files) override;
  const char* followedPath() override {
    return current != nullptr ? current->path().data() : nullptr;
  }
  void changeReported() override { check.changeReported(); }
  bool fileNow(const char*& path, int64_t& position, int64_t& size) override;

  // Where an opened file is first read from.
  enum StartAt {
    AtBeginning,  // its first byte
    AtEnd,        // behind its last complete line
    AtOffset      // the given offset; behind the last complete line when the file is shorter
  };
  // Prints "opening: <path>" (at debug priority in a retry, which repeats it every second while
  // the file cannot be opened; see ModuleFileOpener::sayOpening); NoInput when path cannot be
  // opened as a regular file.  Replaces
  // the file followed so far; otherwise the result of the positioning (0, or NoNewline when
  // the file holds no newline before the starting point: then at its start).
  int openLogFile(const char* path, const TimeStamp& date, StartAt start, long offset = 0);
  // positionAtEnd 0 reads the file from its beginning, any other value from its end.
  int openLogFile(const char* path, const TimeStamp& date, int positionAtEnd) {
    return openLogFile(path, date, positionAtEnd != 0 ? AtEnd : AtBeginning);
  }
  int closeLogFile();
  // NoInput without an open file; else the result of rewindToStartOfCurrentMessage from the end.
  int positionAtEndOfMessages() { return isValid() ? current->moveToEnd() : NoInput; }
  // Moves back from the current position to just behind the last newline before it: 0, NotOpen
  // without an open file, NoNewline when no newline precedes it (then at the file's start).
  int rewindToStartOfCurrentMessage() { return isValid() ? current->rewindToLineStart() : NotOpen; }

  // One log line 'HH:MM:SS.FFF [Priority] text' of this source's file, dated on the file's
  // night; only the text up to the first newline is looked at.  A new message that the caller
  // deletes or gives back; null when the line is malformed or no file is open.
  QELMessage* stringToMessage(const char* line);

  // Now: the time source when set, else a fresh reading of the clock.
  TimeStamp* getTimeMember() { return clock.now(); }
  void setTimeSource(TimeStamp* newTimeSource) { clock.setTimeSource(newTimeSource); }
  static void getFormattedDate(QelCString& out, TimeStamp& stamp) {
    out = stamp.asString("%Y-%m-%d");
  }

 private:
  // Opens the clock's night's file at start; a file left before is read on where it was left.
  int openCurrentNight(StartAt start);
  // The waiting source: the first file from the night it waits for up to the clock's night.
  int openWaiting();
  // Opens name for night: a file left before is read on where it was left, another from start.
  int openResuming(const char* name, const TimeStamp& night, StartAt start);
  // Polls the retiring file first, then the current one, and hands the complete lines of one
  // file to deliver(file, begin, length).  Returns what the raw poll returns.
  template <typename Deliver>
  int poll(Deliver&& deliver);
  template <typename Deliver>
  int pollFile(FollowedFile& file, Deliver& deliver);
  // True when the source now reads elsewhere: the quiet file was started anew or replaced.
  bool checkQuietFile();
  int switchNightIfQuiet(int readResult);
  // Follows next from now on; the file followed until now is read on for a while.
  void followInstead(FollowedFile* next);
  // The file was started anew: read again from its start.
  void restartCurrent();

  SourceClock clock;
  ModuleFileOpener opener;  // opens the module's files, and says once why one cannot be
  NightWalk nights{clock, opener};
  FollowedFile* current = nullptr;  // owned: the file of the source's night; null if closed
  LeftFiles left{opener, nights};
  QuietFileCheck check;
  SourcePositions positions;
  LineMessages lines{clock};
  int lastPollBytes = 0;        // bytes the last poll read from its file
  bool lastOpenFailed = false;  // the last open found no readable file
  bool retrying = false;        // inside retryOpenSource
};
