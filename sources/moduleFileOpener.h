// Opens a module's daily file for a source to follow, and refuses what cannot be followed: a
// path that is no regular file (a named pipe, a directory, a device: opened without waiting and
// closed again), a descriptor at or above the ceiling kept free for the program's sockets, and
// a file that another source follows already (see OpenModuleFiles).
// Says why on standard error, once for each path and problem, so that the retry a second later
// that finds the same thing stays quiet: a file there that may not be read, a folder on its way
// that may not be searched, any other error of the system (in its own words); and, once a file
// opens after such a line or after a retry, that the module is followed.  A missing file is never
// said: that is the usual wait for the night's file.  The "opening: " line of an attempt that
// repeats the failed one before it is marked as a repeat (see sayOpening).  One per source; it
// owns only the memory of the last problem said and of the last attempt, and uses the register
// of open files it is given (which must outlive it).
#pragma once

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/followedFile.h"
#include "sources/openModuleFiles.h"
#include "support/reporter.h"
#include "time/TimeStamp.h"

class ModuleFileOpener {
 public:
  // openFiles: the files open for every source, or null: no file is refused as followed.
  // Files take only descriptors below descriptorCeiling, so that the few above it stay free for
  // the program's sockets: a file that gets one at or above it is closed again and treated as an
  // open that found no free descriptor.  Negative: no ceiling.
  explicit ModuleFileOpener(OpenModuleFiles* openFiles = nullptr, int descriptorCeiling = -1)
      : openFiles(openFiles), descriptorCeiling(descriptorCeiling) {}

  // The file at path, open for reading, for the night whose date night holds (the caller owns
  // it); null when path cannot be opened as a regular file, after saying why when that is news.
  FollowedFile* open(const char* path, const TimeStamp& night);

  // Says "opening: <path>" on stream, before an attempt to open path.  When the last attempt
  // tried this very path and failed, the line says nothing new and goes as a repeat
  // (Reporter::OutRepeated): a journal then takes a module that keeps failing the same way
  // once, not every second; any other output still gets every line.
  void sayOpening(const char* path, Reporter::Stream stream);

  // Says why path cannot be opened, when that is news, for a caller that asked access(2)
  // first and was refused with error (not ENOENT: a missing file is never said).
  void refusedAccess(const char* path, int error) { explainRefusal(path, error); }

  // The source is retrying a module it does not follow (its file missing or refused): the open
  // that succeeds says so on standard error, even when the file was only missing.
  void retrying() { sayWhenFollowed = true; }

  // The last open found no descriptor free (or only one at or above the ceiling).
  bool shortOfDescriptors() const { return reportedProblem == NoDescriptor; }
  // The last open failed for another reason than a missing file (or one followed for another
  // module path): the file is there and may not be read, its folder may not be searched, it
  // is no regular file...  Said on standard error.
  bool cannotOpen() const {
    return reportedProblem != NoProblem && reportedProblem != FollowedElsewhere;
  }

 private:
  // Why the last open of a path failed, as far as it is worth a line on standard error.
  enum OpenProblem {
    NoProblem = 0,
    NotRegular,
    NoDescriptor,
    OtherError,
    FollowedElsewhere,
    Refused,     // open(2) failed, the file is there or cannot be told: open's errno
    FolderShut,  // a folder on the way may not be searched: stat's errno
  };

  // Why path, which open(2) refused with error (not for want of a descriptor), cannot be
  // followed: said when that is news.  One or two stat(2) calls; when a folder on the way is
  // shut, a look at each name on the way, links followed.
  void explainRefusal(const char* path, int error);
  void reportOnce(const char* path, int problem, int detail, const char* text);
  // After a line that said the module is not followed, or a retry: one that says it is.
  void reportOpened(const char* path);

  // The last problem said on standard error, so that retries finding it again stay quiet.
  QelCString reportedPath;
  int reportedProblem = NoProblem;
  int reportedDetail = 0;        // the file type or errno that came with it
  bool sayWhenFollowed = false;  // the module is not followed: the next open says it is
  QelCString lastTried;          // the path of the last open
  bool lastFailed = false;       // and whether it failed

  OpenModuleFiles* const openFiles;  // not owned; null: none
  const int descriptorCeiling;       // negative: none
};
