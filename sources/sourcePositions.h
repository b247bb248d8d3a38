// Where a source has read to and where it has handed on to: the end of the last complete line
// of the last poll that read, and of the last poll whose messages went on (see
// MessageSource::pollForwarded), each with the night of its file, which names it.  Plain values;
// the files they point into are the source's.
#pragma once

#include "sources/followedFile.h"
#include "support/filePosition.h"
#include "time/TimeStamp.h"

class SourcePositions {
 public:
  // The position of offset in file: unknown when the file's identity is.
  static FilePosition in(const FollowedFile& file, long offset) {
    FilePosition position;
    if (file.identity(position.file)) position.offset = offset;
    return position;
  }

  // file was just opened or resumed: read and handed on up to the end of its last complete line.
  void opened(const FollowedFile& file) {
    polledTo(file);
    forward();
  }
  // A poll read file up to the end of its last complete line.
  void polledTo(const FollowedFile& file) { polledAt(file, file.completeOffset()); }
  // file is read again from its start.
  void fromStart(const FollowedFile& file) { polledAt(file, 0); }
  // The messages of the polls so far went on.
  void forward() {
    forwarded = polled;
    forwardedNight = polledNight;
  }

  const FilePosition& forwardedPosition() const { return forwarded; }
  const TimeStamp& forwardedFileNight() const { return forwardedNight; }

 private:
  void polledAt(const FollowedFile& file, long offset) {
    polled = in(file, offset);
    polledNight = file.night();
  }

  FilePosition polled;        // the end of the last complete line of the last poll that read
  FilePosition forwarded;     // the end of the last complete line handed on
  TimeStamp polledNight;      // the night of polled's file
  TimeStamp forwardedNight;   // the night of forwarded's file
};
