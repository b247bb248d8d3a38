// When a source looks at the file it follows beyond reading it, and what the look finds.  Two
// looks: the content check before the first read after a reported change (are the bytes before
// the position still what was read?), and the quiet check of a file that a poll found quiet,
// when a change was reported or CheckSeconds have passed (was it started anew, cut and written
// again, or replaced under its name?).  Holds only its flags and its gate; the file it looks at
// is the caller's.
#pragma once

#include "sources/followedFile.h"
#include "support/oncePerInterval.h"

class QuietFileCheck {
 public:
  // The longest a quiet file goes without being looked at (cut? replaced?) when no change of it
  // is reported, e.g. on a file system that reports none.
  static constexpr int CheckSeconds = 10;

  enum Finding {
    Unchanged,    // the same file, holding what was read (or its path names nothing now)
    StartedAnew,  // shorter than what was read, or written again: to be read from its start
    Replaced      // the path names another file now: deleted and created again, renamed over
  };

  // A file was opened: its first quiet check in CheckSeconds, no content check due.
  void opened();
  // Another file is followed from now on: no content check due for it.
  void followsAnother() { contentDue = false; }
  // Something happened to the file or beside it: its content is checked before the next read,
  // and the next poll that finds it quiet from the start looks at it.
  void changeReported() {
    changeSeen = true;
    readSinceChange = false;
    contentDue = true;
  }
  // A poll read from the file.
  void fileRead() { readSinceChange = true; }

  // Whether the content check is due before this read: once per reported change.
  bool contentCheckDue() {
    const bool due = contentDue;
    contentDue = false;
    return due;
  }
  // Whether a poll that found the file quiet looks at it now.
  bool quietCheckDue();
  // The quiet check of file, followed by the name path.
  Finding look(FollowedFile& file, const char* path);

 private:
  bool changeSeen = false;                   // a change was reported since the last quiet check
  bool readSinceChange = false;              // a poll has read from the file since the last report
  bool contentDue = false;                   // the content is looked at before the next read
  OncePerInterval quietCheck{CheckSeconds};  // in coarse monotonic seconds; taken at opens
};
