// When a source looks at the file it follows beyond reading it, and what the look finds.  Two
// looks: the content check before the first read after a reported change (are the bytes before
// the position still what was read?), and the quiet check of a quiet file, when a change was
// reported or CheckSeconds have passed (was it started anew, cut and written again, or replaced
// under its name?).  Holds its flags, its gate and the modification time of the last look; the
// file it looks at is the caller's.
#pragma once

#include <sys/stat.h>

#include "sources/followedFile.h"
#include "support/oncePerInterval.h"

class QuietFileCheck {
 public:
  // The longest a quiet file goes without being looked at (cut? replaced?) when no change of it
  // is reported, e.g. on a file system that reports none.
  static constexpr int CheckSeconds = 10;

  // Each check takes the next of CheckSeconds phases, so that the looks at files opened in the
  // same second land in different seconds.
  QuietFileCheck();

  enum Finding {
    Unchanged,    // the same file, holding what was read (or its path names nothing now)
    StartedAnew,  // shorter than what was read, or written again: to be read from its start
    Replaced,     // the path names another file now: deleted and created again, renamed over
    NotQuiet      // (lookBeforeRead only) it grew, or is not the file at its path: read it first
  };

  // A file was opened: its first quiet check within CheckSeconds (its phase), no content check
  // due.
  void opened();
  // Another file is followed from now on: no content check due for it.
  void followsAnother() {
    contentDue = false;
    looked = false;
  }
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

  // Whether this poll looks at the file before reading it: the check is due by time alone and
  // the last look before a read did not find the file grown.
  bool lookBeforeReadDue() const;
  // The quiet check in place of a read that would find nothing: NotQuiet, with nothing taken,
  // when the path does not name the followed file at most as long as what was read.
  Finding lookBeforeRead(FollowedFile& file, const char* path);

 private:
  Finding lookAtSameFile(FollowedFile& file, const struct stat& info);
  void taken();

  int phase;                     // seconds the first look comes early, < CheckSeconds
  bool changeSeen = false;       // a change was reported since the last quiet check
  bool readSinceChange = false;  // a poll has read from the file since the last report
  bool contentDue = false;       // the content is looked at before the next read
  bool grewBeforeLook = false;   // the look waits for a poll that finds it quiet
  bool looked = false;           // lookedAt holds the modification time of a look
  struct timespec lookedAt = {0, 0};
  OncePerInterval quietCheck{CheckSeconds};  // in coarse monotonic seconds; taken at opens
};
