// The interface through which the driver sees a source of log messages: a display name, and
// operations to open, re-open, close and poll the source.  Sources live for the whole run and
// are never deleted through this interface.
#pragma once

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/droppedLines.h"
#include "sources/moduleCounters.h"
#include "sources/moduleStanding.h"
#include "support/filePosition.h"

class MessageSource {
 public:
  // The failures of the int results below.
  static constexpr int NoInput = -1;    // a null path, a missing file, or no open file to poll
  static constexpr int NotOpen = -2;    // positioning without an open file
  static constexpr int NoNewline = -4;  // no newline before the position: at the file's start

  virtual void setName(const char* newName) { name = newName; }
  virtual const char* getName() { return name; }

  // 0 on success, negative on failure (NoInput for a null path or a missing input).
  virtual int openSource(const char* path) = 0;
  virtual int retryOpenSource() = 0;
  virtual int closeSource() = 0;
  // Raw poll: the newly completed lines, each ending in a newline; > 0 bytes placed in out.
  virtual int readNewMessages(QelCString& out) = 0;
  // Parsing poll: appends one new QELMessage per parseable new line; the caller deletes them, or
  // gives them back to the thread's MessageRecycler for the next poll to fill in again.
  virtual int readNewMessages(QelTValOrderedVector<QELMessage*>& out) = 0;
  virtual bool isValid() = 0;
  // Not valid for another reason than a missing input: the file is there but may not be read,
  // its folder may not be searched, it is no regular file...  (said on standard error).  A
  // missing file is the usual wait for the night's file, and does not count.
  virtual bool cannotOpenFile() { return false; }
  // The bytes the last poll (of either kind) took from the input, whether or not they made up
  // lines or messages: a caller that drains a backlog polls on while this is not 0.
  virtual int bytesReadByLastPoll() = 0;

  // Two positions of a source that follows files.  readPosition: where the next poll reads
  // from.  forwardedPosition: the end of the last complete line whose message was handed on;
  // the caller moves it with pollForwarded once the messages of the last poll were sent (or
  // dropped), so that a restart from it loses no line.  A source without files knows neither.
  virtual FilePosition readPosition() { return FilePosition(); }
  virtual FilePosition forwardedPosition() { return FilePosition(); }
  virtual void pollForwarded() {}
  // Where the source stands, for a restart to go on from (see sources/moduleStanding.h); the
  // module name is the caller's.  A source without files stands nowhere: no file, no night.
  virtual void standing(ModuleStanding& out) {
    out.files.clear();
    out.waitingNight = -1;
  }

  // For a caller that watches files for changes.  The file the source reads now: its descriptor
  // and the path it was opened by (-1 and null without one).  changeReported: something
  // happened to that file or beside it (written, cut, deleted, renamed, a file created in its
  // directory): the next poll that finds nothing new looks at the file itself.
  virtual int followedDescriptor() { return -1; }
  virtual const char* followedPath() { return nullptr; }
  virtual void changeReported() {}

  // Every file the source reads now, for a caller that watches them: the followed one first,
  // then those it still reads for a while after leaving them (the previous night's file after
  // the switch, a file replaced under its name or renamed away).  Each with its descriptor,
  // open until the source lets go of the file, and its identity (which tells a new file that
  // got an old one's descriptor number).  Fills files[0, MaxReadFiles) and returns how many;
  // costs no system call.  By default: the followed file, if any.
  struct ReadFile {
    int descriptor = -1;
    FileIdentity file;
  };
  static constexpr int MaxReadFiles = 4;
  virtual int filesRead(ReadFile* files) {
    const int fd = followedDescriptor();
    if (fd < 0) return 0;
    files[0].descriptor = fd;
    files[0].file = readPosition().file;
    return 1;
  }

  // What the source has done so far, bumped where it happens: plain increments, read between
  // rounds by the status lines, the metrics file and the service manager.  The sender of the
  // records counts recordsSent and lastRecordTime.
  ModuleCounters& counters() { return moduleCounters; }
  // The lines the source dropped as no log lines since the last word on them.
  DroppedLines& droppedLines() { return dropped; }
  // The file followed now, for the status lines: its path, read position and size (one
  // fstat); false when the source follows no file now.
  virtual bool fileNow(const char*& path, int64_t& position, int64_t& size) {
    (void)path, (void)position, (void)size;
    return false;
  }

 protected:
  ~MessageSource() = default;  // never destroyed through the interface

 private:
  QelCString name;
  ModuleCounters moduleCounters;
  DroppedLines dropped;
};
