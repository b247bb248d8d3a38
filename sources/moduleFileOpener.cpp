#include "sources/moduleFileOpener.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/errorText.h"
#include "support/reporter.h"

namespace {

// What a file that is not a regular one is, in the words of the line that refuses it.
const char* fileKind(mode_t type) {
  switch (type) {
    case S_IFIFO:
      return "a named pipe";
    case S_IFDIR:
      return "a directory";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// The folder that keeps path from being reached: the deepest folder on its way that can be
// looked at (the one whose search permission is missing), copied into folder.  False when a
// folder on the way is missing or no folder (then open's own error says it best), or when the
// path is too long to cut here.
bool shutFolder(const char* path, char* folder, size_t size) {
  const size_t length = strlen(path);
  if (length >= size) return false;
  memcpy(folder, path, length + 1);
  for (;;) {
    char* slash = strrchr(folder, '/');
    if (slash == nullptr) {
      if (strcmp(folder, ".") == 0) return true;
      strcpy(folder, ".");
    } else if (slash == folder) {
      if (folder[1] == '\0') return true;
      folder[1] = '\0';
    } else {
      *slash = '\0';
    }
    struct stat info;
    if (stat(folder, &info) == 0) return S_ISDIR(info.st_mode);
    if (errno != EACCES) return false;
  }
}

}  // namespace

void ModuleFileOpener::released(const FileIdentity& file, const void* owner) {
  static_cast<const ModuleFileOpener*>(owner)->openFiles->release(file, owner);
}

// O_NONBLOCK keeps the open itself from waiting (for the writer of a named pipe, for a device);
// anything but a regular file is then refused, also when a symbolic link leads to it.
FollowedFile* ModuleFileOpener::open(const char* path, const TimeStamp& night) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EMFILE || error == ENFILE) {
      reportOnce(path, NoDescriptor, error, nullptr);
    } else if (error == ENOENT) {
      reportOnce(path, NoProblem, 0, nullptr);  // missing: the usual wait, silent
    } else {
      explainRefusal(path, error);
    }
    return nullptr;
  }
  if (descriptorCeiling >= 0 && fd >= descriptorCeiling) {
    close(fd);
    reportOnce(path, NoDescriptor, EMFILE, nullptr);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    reportOnce(path, OtherError, error, nullptr);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    reportOnce(path, NotRegular, static_cast<int>(info.st_mode & S_IFMT),
               fileKind(info.st_mode & S_IFMT));
    return nullptr;
  }
  if (openFiles != nullptr && !openFiles->claim(FileIdentity::of(info), this)) {
    close(fd);
    reportOnce(path, FollowedElsewhere, 0, nullptr);
    return nullptr;
  }
  // Reads of a regular file never wait; the flag goes all the same, as nothing needs it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RWFileExt* file = new RWFileExt(fd, "r");
  if (!file->isValid()) {
    delete file;
    if (openFiles != nullptr) openFiles->release(FileIdentity::of(info), this);
    reportOnce(path, OtherError, ENOMEM, nullptr);
    return nullptr;
  }
  reportOnce(path, NoProblem, 0, nullptr);
  reportOpened(path);
  FollowedFile* followed = new FollowedFile(file, path, night);
  if (openFiles != nullptr) followed->setOnClose(&ModuleFileOpener::released, this);
  return followed;
}

// A path that stat(2) can look at tells a file of its own that may not be read (or a named
// pipe...); one it cannot look at for want of permission sits behind a folder that may not be
// searched.  Anything else is said in open's words.
void ModuleFileOpener::explainRefusal(const char* path, int error) {
  struct stat info;
  if (stat(path, &info) == 0) {
    if (!S_ISREG(info.st_mode)) {  // e.g. a socket
      reportOnce(path, NotRegular, static_cast<int>(info.st_mode & S_IFMT),
                 fileKind(info.st_mode & S_IFMT));
    } else {
      reportOnce(path, Refused, error, nullptr);
    }
    return;
  }
  const int statError = errno;
  char folder[PATH_MAX];
  if (statError == EACCES && shutFolder(path, folder, sizeof folder)) {
    reportOnce(path, FolderShut, statError, folder);
  } else {
    reportOnce(path, Refused, error, nullptr);
  }
}

// One line per problem and path: the retry a second later that finds the same named pipe stays
// quiet, until the path or what is wrong with it changes.
//   'tmsTest: /logs/ccd.2005-07-22 is a named pipe, not a regular file; not followed'
//   'tmsTest: cannot open /logs/ccd.2005-07-22: Too many open files; retrying'
//   'tmsTest: cannot open /logs/ccd.2005-07-22: Permission denied; the module is not followed'
//   'tmsTest: cannot open /logs/ccd.2005-07-22: folder /logs cannot be searched: Permission
//    denied; the module is not followed'                                          (one line)
void ModuleFileOpener::reportOnce(const char* path, int problem, int detail, const char* text) {
  if (problem == reportedProblem && detail == reportedDetail && strcmp(reportedPath, path) == 0) {
    return;
  }
  reportedPath = path;
  reportedProblem = problem;
  reportedDetail = detail;
  if (problem != NoProblem && problem != FollowedElsewhere) sayWhenFollowed = true;
  if (problem == Refused) {
    reporter().line(Reporter::Warn, "tmsTest: cannot open ", path, ": ", ErrorText(detail).c_str(),
                    "; the module is not followed");
  } else if (problem == FolderShut) {
    reporter().line(Reporter::Warn, "tmsTest: cannot open ", path, ": folder ", text,
                    " cannot be searched: ", ErrorText(detail).c_str(),
                    "; the module is not followed");
  } else if (problem == NotRegular) {
    reporter().line(Reporter::Err, "tmsTest: ", path, " is ", text,
                    ", not a regular file; not followed");
  } else if (problem == FollowedElsewhere) {
    reporter().line(Reporter::Warn, "tmsTest: ", path,
                    " is followed already for another module path; followed once");
  } else if (problem != NoProblem) {
    reporter().line(Reporter::Err, "tmsTest: cannot open ", path, ": ", ErrorText(detail).c_str(),
                    "; retrying");
  }
}

//   'tmsTest: /logs/ccd.2005-07-22 opened; the module is followed'
void ModuleFileOpener::reportOpened(const char* path) {
  if (!sayWhenFollowed) return;
  sayWhenFollowed = false;
  reporter().line(Reporter::Note, "tmsTest: ", path, " opened; the module is followed");
}
