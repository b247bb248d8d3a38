#include "sources/quietFileCheck.h"

#include <sys/stat.h>

#include "support/monotonicClock.h"

void QuietFileCheck::opened() {
  quietCheck.take(coarseMonotonicSeconds());
  contentDue = false;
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

// Two system calls: fstat of the open file (shorter than what was read: the module started it
// anew) and stat of its path (another file there: deleted and created again, or renamed over);
// and when the file was written since the last look, two preads of its first line and of the
// bytes before the position (not what was read: cut and written again).  A path that names
// nothing leaves the open file followed: the module may still write through its descriptor,
// and the new file is looked for at the next check.
QuietFileCheck::Finding QuietFileCheck::look(FollowedFile& file, const char* path) {
  changeSeen = false;
  quietCheck.take(coarseMonotonicSeconds());
  struct stat info;
  if (fstat(fileno(file.stream().GetStream()), &info) == 0 &&
      (info.st_size < file.readOffset() ||
       (file.writtenSinceLastLook(info) && !file.stillHoldsWhatWasRead(true)))) {
    return StartedAnew;
  }
  FileIdentity followed;
  if (!file.identity(followed) || stat(path, &info) != 0) return Unchanged;
  return FileIdentity::of(info) == followed ? Unchanged : Replaced;
}
