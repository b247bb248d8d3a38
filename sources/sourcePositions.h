// Where a source has read to and where it has handed on to: the end of the last complete line
// of the last poll that read, and of the last poll whose messages went on (see
// MessageSource::pollForwarded).  Plain values; the files they point into are the source's.
#pragma once

#include "sources/followedFile.h"
#include "support/filePosition.h"

class SourcePositions {
 public:
  // The position of offset in file: unknown when the file's identity is.
  static FilePosition in(const FollowedFile& file, long offset) {
    FilePosition position;
    if (file.identity(position.file)) position.offset = offset;
    return position;
  }

  // file was just opened or resumed: read and handed on up to the end of its last complete line.
  void opened(const FollowedFile& file) { polled = forwarded = in(file, file.completeOffset()); }
  // A poll read file up to the end of its last complete line.
  void polledTo(const FollowedFile& file) { polled = in(file, file.completeOffset()); }
  // file is read again from its start.
  void fromStart(const FollowedFile& file) { polled = in(file, 0); }
  // The messages of the polls so far went on.
  void forward() { forwarded = polled; }

  const FilePosition& forwardedPosition() const { return forwarded; }

 private:
  FilePosition polled;     // the end of the last complete line of the last poll that read
  FilePosition forwarded;  // the end of the last complete line handed on
};
