#include "sources/moduleFileOpener.h"

#include <errno.h>
#include <fcntl.h>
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


}  // namespace

int ModuleFileOpener::descriptorCeiling = -1;
OpenModuleFiles* ModuleFileOpener::openFiles = nullptr;

void ModuleFileOpener::released(const FileIdentity& file, const void* owner) {
  if (openFiles != nullptr) openFiles->release(file, owner);
}

// O_NONBLOCK keeps the open itself from waiting (for the writer of a named pipe, for a device);
// anything but a regular file is then refused, also when a symbolic link leads to it.
FollowedFile* ModuleFileOpener::open(const char* path, const TimeStamp& night) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info;
    if (error == EMFILE || error == ENFILE) {
      reportOnce(path, noDescriptor, error, nullptr);
    } else if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {  // e.g. a socket
      reportOnce(path, notRegular, static_cast<int>(info.st_mode & S_IFMT),
                 fileKind(info.st_mode & S_IFMT));
    } else {
      reportOnce(path, noProblem, 0, nullptr);  // missing or unreadable: silent, as always
    }
    return nullptr;
  }
  if (descriptorCeiling >= 0 && fd >= descriptorCeiling) {
    close(fd);
    reportOnce(path, noDescriptor, EMFILE, nullptr);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    reportOnce(path, otherError, error, nullptr);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    reportOnce(path, notRegular, static_cast<int>(info.st_mode & S_IFMT),
               fileKind(info.st_mode & S_IFMT));
    return nullptr;
  }
  if (openFiles != nullptr && !openFiles->claim(FileIdentity::of(info), this)) {
    close(fd);
    reportOnce(path, followedElsewhere, 0, nullptr);
    return nullptr;
  }
  // Reads of a regular file never wait; the flag goes all the same, as nothing needs it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RWFileExt* file = new RWFileExt(fd, "r");
  if (!file->isValid()) {
    delete file;
    if (openFiles != nullptr) openFiles->release(FileIdentity::of(info), this);
    reportOnce(path, otherError, ENOMEM, nullptr);
    return nullptr;
  }
  reportOnce(path, noProblem, 0, nullptr);
  FollowedFile* followed = new FollowedFile(file, night);
  if (openFiles != nullptr) followed->setOnClose(&ModuleFileOpener::released, this);
  return followed;
}

void ModuleFileOpener::adopt(FollowedFile& file) {
  FileIdentity identity;
  if (openFiles == nullptr || !file.identity(identity) || !openFiles->claim(identity, this)) return;
  file.setOnClose(&ModuleFileOpener::released, this);
}

// One line per problem and path: the retry a second later that finds the same named pipe stays
// quiet, until the path or what is wrong with it changes.
//   'tmsTest: /logs/ccd.2005-07-22 is a named pipe, not a regular file; not followed'
//   'tmsTest: cannot open /logs/ccd.2005-07-22: Too many open files; retrying'
void ModuleFileOpener::reportOnce(const char* path, int problem, int detail, const char* text) {
  if (problem == reportedProblem && detail == reportedDetail && strcmp(reportedPath, path) == 0) {
    return;
  }
  reportedPath = path;
  reportedProblem = problem;
  reportedDetail = detail;
  if (problem == notRegular) {
    reporter().line(Reporter::Err, "tmsTest: ", path, " is ", text,
                    ", not a regular file; not followed");
  } else if (problem == followedElsewhere) {
    reporter().line(Reporter::Warn, "tmsTest: ", path,
                    " is followed already for another module path; followed once");
  } else if (problem != noProblem) {
    reporter().line(Reporter::Err, "tmsTest: cannot open ", path, ": ", ErrorText(detail).c_str(),
                    "; retrying");
  }
}
