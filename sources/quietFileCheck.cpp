#include "sources/quietFileCheck.h"

#include "support/monotonicClock.h"

namespace {

// The phase of the next check made: the first one made keeps the full interval.
int nextPhase = 0;

}  // namespace

QuietFileCheck::QuietFileCheck() : phase(nextPhase) { nextPhase = (nextPhase + 1) % CheckSeconds; }

void QuietFileCheck::opened() {
  quietCheck.take(coarseMonotonicSeconds() - phase);
  contentDue = false;
  grewBeforeLook = false;
  looked = false;
}

void QuietFileCheck::taken() {
  changeSeen = false;
  grewBeforeLook = false;
  quietCheck.take(coarseMonotonicSeconds());
}

// A reported change that the file's growth explains needs no look at once: a module writing
// steadily would otherwise cost two system calls a line.  A file cut or replaced is quiet at
// the first poll after the report (its read finds nothing), unless the module writes past the
// old end at once, which no look could tell either.  When the file grew, the look waits for the
// next poll that finds it quiet from the start (the next visit: at the latest the next round of
// the second), so that a file written to the end and then replaced is not left for 10 s.
bool QuietFileCheck::quietCheckDue() {
  if (quietCheck.due(coarseMonotonicSeconds())) return true;
  if (!changeSeen) return false;
  if (!readSinceChange) return true;
  readSinceChange = false;
  return false;
}

bool QuietFileCheck::lookBeforeReadDue() const {
  return !changeSeen && !grewBeforeLook && quietCheck.due(coarseMonotonicSeconds());
}

// info describes the followed file (an fstat of it, or a stat of its path naming it).  When it
// was written since the last look, the bytes it held are read again (see stillHoldsWhatWasRead).
QuietFileCheck::Finding QuietFileCheck::lookAtSameFile(FollowedFile& file,
                                                       const struct stat& info) {
  if (info.st_size < file.readOffset()) return StartedAnew;
  const bool written =
      !looked || info.st_mtim.tv_sec != lookedAt.tv_sec || info.st_mtim.tv_nsec != lookedAt.tv_nsec;
  lookedAt = info.st_mtim;
  looked = true;
  return written && !file.stillHoldsWhatWasRead(true) ? StartedAnew : Unchanged;
}

// One system call when the path still names the followed file: its stat tells the size and the
// modification time as an fstat would.  Otherwise an fstat of the open file (shorter than what
// was read: the module started it anew) and the path's identity (another file there: deleted
// and created again, or renamed over).  When the file was written since the last look, one or
// two preads of its first line and of the bytes before the position.  A path that names nothing
// leaves the open file followed: the module may still write through its descriptor, and the new
// file is looked for at the next check.
QuietFileCheck::Finding QuietFileCheck::look(FollowedFile& file, const char* path) {
  taken();
  FileIdentity followed;
  struct stat atPath;
  const bool pathStated = file.identity(followed) && stat(path, &atPath) == 0;
  if (pathStated && FileIdentity::of(atPath) == followed) return lookAtSameFile(file, atPath);
  struct stat open;
  if (fstat(file.descriptor(), &open) == 0 && lookAtSameFile(file, open) == StartedAnew) {
    return StartedAnew;
  }
  return pathStated ? Replaced : Unchanged;
}

// A quiet module's look costs its poll's read and nothing more: a read would find nothing new
// when the path names the followed file and that is no longer than what was read.
QuietFileCheck::Finding QuietFileCheck::lookBeforeRead(FollowedFile& file, const char* path) {
  FileIdentity followed;
  struct stat atPath;
  if (!file.identity(followed) || stat(path, &atPath) != 0 ||
      !(FileIdentity::of(atPath) == followed) || atPath.st_size > file.readOffset()) {
    grewBeforeLook = true;
    return NotQuiet;
  }
  taken();
  return lookAtSameFile(file, atPath);
}
