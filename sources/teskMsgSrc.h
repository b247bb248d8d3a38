// Follows one module's daily log file: opens the file of the current night, hands out the lines
// completed since the last poll (raw, or parsed into QELMessages) and walks on, night by night,
// to the clock's night once a file has gone quiet, still reading the old file for a minute.  A
// file the module starts anew (cut, or written again: its content no longer what was read) is
// read again from its start; a file replaced under its name (deleted and created again, renamed
// over) is read on for the same minute while the new file is read from its start.  A file left
// (after a night switch, a clock stepped back) is remembered, so that it is read on from where
// it was left when the clock comes back to its night.  The
// source owns the files it follows; the time source it may be given stays the caller's and must
// outlive it.
#pragma once

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/followedFile.h"
#include "sources/logLine.h"
#include "sources/messageSource.h"
#include "sources/moduleFileOpener.h"
#include "support/moduleStanding.h"
#include "support/oncePerInterval.h"
#include "support/rwFileExt.h"
#include "time/TimeStamp.h"

class TeskMessageSource final : public MessageSource {
 public:
  // The most one poll delivers, carried bytes included; a longer line is cut (see the poll).
  static constexpr int PollBufferSize = FollowedFile::BufferSize;
  // How long the previous night's file is still read after the switch to the next one, and a
  // replaced file after its replacement.
  static constexpr int RetiringSeconds = 60;
  // How many files left behind are remembered (see the class comment).
  static constexpr int FilesRemembered = 3;
  // The longest a quiet file goes without being looked at (cut? replaced?) when no change of it
  // is reported, e.g. on a file system that reports none.
  static constexpr int CheckSeconds = 10;

  TeskMessageSource();
  // timeSource (may be null: the clock) is read as now on every use, so a caller can move it.
  // Opens path at once; the caller asks isValid() whether that worked.
  TeskMessageSource(const char* path, TimeStamp* timeSource);
  ~TeskMessageSource();
  TeskMessageSource(const TeskMessageSource&) = delete;
  TeskMessageSource& operator=(const TeskMessageSource&) = delete;

  // Module files of every source take only descriptors below ceiling, so that the few above it
  // stay free for the program's sockets: a file that gets one at or above it is closed again and
  // treated as an open that found no free descriptor.  Negative (the default): no ceiling.
  static void setDescriptorCeiling(int ceiling) { ModuleFileOpener::setDescriptorCeiling(ceiling); }
  // The last open found no descriptor free (or only one at or above the ceiling).
  bool shortOfDescriptors() const { return opener.shortOfDescriptors(); }
  // Claims the files open now in the open files installed since they were opened (see
  // ModuleFileOpener::setOpenFiles).
  void claimOpenFiles() {
    if (current != nullptr) opener.adopt(*current);
    if (retiring != nullptr) opener.adopt(*retiring);
  }

  // Opens the current night's file of the base path, positioned behind its last complete line.
  // 0, NoInput for a null path (nothing changes) or a missing file, NoNewline for a file
  // without newline (open and positioned at its start).
  int openSource(const char* path) override;
  // Opens the base path again.  After a failed open the source waits for the file of a night:
  // the first file found from that night up to the clock's is read from its start (everything in
  // it was written while the source waited; a night without a file is passed over), but a file
  // followed before is read on from where it was left.  A night only tried does not hold the
  // source: with the clock set back, it waits for the clock's night.
  int retryOpenSource() override;
  // Opens the base path where a run before this one left it (see standing).  Each kept file
  // that is still there, the same file (device, inode and content check) and at least its
  // offset long, is read on from its offset: the followed one, and the one still read for a
  // minute.  A followed file of an earlier night is read to its end and the nights after it
  // follow one by one, each file from its start, up to the current night.  A kept file that is
  // not the same any more (replaced, created again, cut, written again) counts as new: read from
  // its start.  A source that waited for a night's file waits for it again; with nothing kept,
  // the current night's file is read from its end.  Results as for openSource.
  int openFromStanding(const char* path, const ModuleStanding& kept);
  // Where the source stands (the module name is the caller's): the followed file and the file
  // still read for a while, each at the end of its last line handed on (see pollForwarded),
  // or the night whose file it waits for.  Refills out without allocating once its strings
  // have grown.  A pread at most per file whose first line was unfinished when it was sampled.
  void standing(ModuleStanding& out) override;
  // The name of the daily file that forwardedPosition is in; empty when it is not known.
  QelCString forwardedFileName() const;
  int closeSource() override;
  // Raw poll: the lines completed since the last poll, each ending in a newline.  Returns the
  // bytes placed in out; 0 with out emptied when only an unfinished line came in; 0 or less
  // with out untouched when nothing new came (NoInput: no open file).
  int readNewMessages(QelCString& out) override;
  // Message poll: appends one new QELMessage per parseable new line; returns how many.
  int readNewMessages(QelTValOrderedVector<QELMessage*>& out) override;
  bool isValid() override;
  bool cannotOpenFile() override { return current == nullptr && opener.cannotOpen(); }
  int bytesReadByLastPoll() override { return lastPollBytes; }
  FilePosition readPosition() override;
  FilePosition forwardedPosition() override { return forwarded; }
  void pollForwarded() override {
    forwarded = lastPolled;
    forwardedNight = lastPolledNight;
    if (current != nullptr) current->markForwarded();
    if (retiring != nullptr) retiring->markForwarded();
  }
  int followedDescriptor() override;
  // The followed file, then the previous night's while it is still read.
  int filesRead(ReadFile* files) override;
  const char* followedPath() override { return current != nullptr ? currentName.data() : nullptr; }
  void changeReported() override {
    changeSeen = true;
    readSinceChange = false;
    contentDue = true;
  }
  bool fileNow(const char*& path, int64_t& position, int64_t& size) override;

  // Where an opened file is first read from.
  enum StartAt {
    atBeginning,  // its first byte
    atEnd,        // behind its last complete line
    atOffset      // the given offset; behind the last complete line when the file is shorter
  };

  // Prints "opening: <path>" (at debug priority in a retry, which repeats it every second while
  // the file cannot be opened); NoInput when path cannot be opened as a regular file.  Replaces
  // the file followed so far; otherwise the result of the positioning (0, or NoNewline when
  // the file holds no newline before the starting point: then at its start).
  int openLogFile(const char* path, const TimeStamp& date, StartAt start, long offset = 0);
  // positionAtEnd 0 reads the file from its beginning, any other value from its end.
  int openLogFile(const char* path, const TimeStamp& date, int positionAtEnd) {
    return openLogFile(path, date, positionAtEnd != 0 ? atEnd : atBeginning);
  }
  int closeLogFile();
  // NoInput without an open file; else the result of rewindToStartOfCurrentMessage from the
  // end.
  int positionAtEndOfMessages();
  // Moves back from the current position to just behind the last newline before it: 0, NotOpen
  // without an open file, NoNewline when no newline precedes it (then at the file's start).
  int rewindToStartOfCurrentMessage();

  // One log line 'HH:MM:SS.FFF [Priority] text' of this source's file, dated on the file's
  // night; only the text up to the first newline is looked at.  A new message, made by the
  // thread's MessageRecycler, that the caller deletes or gives back; null when the line is
  // malformed or no file is open.
  QELMessage* stringToMessage(const char* line);
  // The message of the line [begin, end) (no newline in it) in a file of the night whose date
  // night holds, as stringToMessage makes it; needs no source, file or clock.
  static QELMessage* lineToMessage(const char* begin, const char* end, const TimeStamp& night);

  // Now: the time source when set, else a fresh reading of the clock.
  TimeStamp* getTimeMember();
  void setTimeSource(TimeStamp* newTimeSource) { timeSource = newTimeSource; }
  static void getFormattedDate(QelCString& out, TimeStamp& stamp);

 private:
  TimeStamp nightStamp();
  // The night of the given number, at the time of day of now.
  TimeStamp nightNumbered(long night);
  // Opens the clock's night's file at start; a file left before is read on where it was left.
  int openCurrentNight(StartAt start);
  // The waiting source: the first file from the night it waits for up to the clock's night.
  int openWaiting();
  // Opens name for night: a file left before is read on where it was left, another from start.
  int openResuming(const char* name, const TimeStamp& night, StartAt start);
  // When the file just opened is one left before and still holds what was read, moves it there.
  bool resumeLeft(FollowedFile& file);
  int switchNightIfQuiet(int readResult);
  // The clock is back on an earlier night whose file was left: that file is followed again.
  void stepBack(long night);
  // A file left behind, where it was left.
  struct LeftFile {
    long night = -1;  // -1: no entry
    FileIdentity file;
    long offset = 0;
    ContentCheck check;
  };
  void remember(FollowedFile& file);
  LeftFile& leftEntryFor(const FileIdentity& identity);
  void forgetLeftFiles();
  // The source reads elsewhere from now on: the file was started anew, read from its start.
  void restartCurrent();
  static void fill(KeptFile& kept, const QelCString& name, FollowedFile& file);
  // The look at a quiet file, when a change was reported or CheckSeconds have passed.
  bool quietCheckDue();
  // True when the source now reads elsewhere: the file was cut (read again from its start), or
  // the path names another file, of the same night, which was opened.
  bool checkQuietFile();
  template <typename Deliver>
  int pollCurrent(Deliver& deliver);
  static FilePosition positionIn(const FollowedFile& file, long offset);
  // Counts what the last poll of file read; true when it read anything, and then the end of
  // its last complete line is where the source has polled to (notePolled).
  bool countPoll(FollowedFile& file);
  void notePolled(const FollowedFile& file);
  // Follows next (named name) from now on; the file followed until now is read on for a while.
  void followInstead(FollowedFile* next, const QelCString& name);
  void retire(FollowedFile* old, const QelCString& name);
  bool retiringIsOver();
  void closeRetiring();
  // The message of a line of file, dated after the lines before it (see dateInFileOrder).
  QELMessage* parseLine(const char* begin, const char* end, FollowedFile& file);
  static QELMessage* makeMessage(const LogLineFields& fields, const TimeStamp& stamp);
  void dateInFileOrder(TimeStamp& stamp, FollowedFile& file);
  // Polls the retiring file first, then the current one, and hands the complete lines of one
  // file to deliver(file, begin, length).  Returns what the raw poll returns.
  template <typename Deliver>
  int poll(Deliver&& deliver);

  FollowedFile* current = nullptr;   // owned: the file of the source's night; null if closed
  FollowedFile* retiring = nullptr;  // owned: the previous night's file, still read for a while
  double retiredAt = 0;              // now (as an MJD) when retiring was retired
  TimeStamp currentTime;             // the last reading of the clock
  TimeStamp* timeSource = nullptr;   // not owned: now, when set
  int lastPollBytes = 0;             // bytes the last poll read from its file
  bool lastOpenFailed = false;       // the last open found no readable file
  bool retrying = false;             // inside retryOpenSource
  QelCString basePath;               // as given to openSource, e.g. '/logs/ccd'
  QelCString currentName;            // the path current was opened by
  QelCString retiringName;           // the path retiring was opened by
  bool changeSeen = false;           // a change was reported since the last quiet check
  bool readSinceChange = false;      // a poll has read from current since the last report
  bool contentDue = false;           // the content of current is looked at before its next read
  OncePerInterval quietCheck{CheckSeconds};  // in coarse monotonic seconds; taken at opens
  // The night (as modulePath::nightNumber counts) whose file the source waits for while it
  // follows none; waitingKnown false: the clock's night.
  long waitingNight = -1;
  bool waitingKnown = false;
  LeftFile leftFiles[FilesRemembered];
  int nextLeft = 0;  // the entry the next file left replaces, when none holds it yet
  // The nights after `after` up to `upTo` had no file when the night walk from the file of night
  // `after` looked; the walk from that file goes on behind them.  -1: none.
  struct FruitlessWalk {
    long after = -1;
    long upTo = -1;
  };
  FruitlessWalk walked;
  FilePosition lastPolled;    // the end of the last complete line of the last poll that read
  FilePosition forwarded;     // see forwardedPosition
  TimeStamp lastPolledNight;  // the night of lastPolled's file, which names it
  TimeStamp forwardedNight;   // the night of forwarded's file
  ModuleFileOpener opener;  // opens the module's files, and says once why one cannot be
};
