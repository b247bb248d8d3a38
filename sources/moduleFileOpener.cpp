#include "sources/moduleFileOpener.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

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

// A name in a folder reached without links; the empty folder is the working one.
std::string inFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder above one reached without links, by its text: the last name cut off; the root's
// is the root; above the working folder the way up stays in the text ("..", "../..").
std::string parentOf(const std::string& folder) {
  if (folder == "/") return folder;
  const size_t slash = folder.rfind('/');
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (folder.empty() || last == "..") return inFolder(folder, "..");
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// The folder that keeps path from being reached, found on the way open(2) takes: each name
// looked at in turn (lstat) in the folder reached so far, and a symbolic link followed where it
// leads (a relative one from the folder that holds it), so that the folder named is one the
// path truly passes through, not the one that merely comes before a name in its text.  The
// first name that may not be looked at for want of permission sits in the folder that may not
// be searched; that folder is copied into folder ("." for the working folder).  False when the
// walk ends otherwise (every name could be looked at, a name missing, no folder where one is
// needed, a loop of links, a path too long): then open's own error says it best.
bool shutFolder(const char* path, char* folder, size_t size) {
  const int MaxLinks = 40;                          // as many as open(2) follows
  std::string reached = path[0] == '/' ? "/" : "";  // no link in it; empty: the working folder
  std::string rest = path;                          // still to walk
  size_t at = 0;
  int links = 0;
  for (;;) {
    at = rest.find_first_not_of('/', at);
    if (at == std::string::npos) return false;
    const size_t end = std::min(rest.find('/', at), rest.size());
    const std::string name = rest.substr(at, end - at);
    at = end;
    if (name == ".") continue;
    const std::string next = inFolder(reached, name);
    struct stat info;
    if (lstat(next.c_str(), &info) != 0) {
      if (errno != EACCES) return false;
      const std::string shut = reached.empty() ? "." : reached;
      if (shut.size() >= size) return false;
      memcpy(folder, shut.c_str(), shut.size() + 1);
      return true;
    }
    if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = readlink(next.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<size_t>(length) == sizeof target || ++links > MaxLinks) {
        return false;
      }
      rest = std::string(target, static_cast<size_t>(length)) + rest.substr(at);
      at = 0;
      if (target[0] == '/') reached = "/";
      continue;
    }
    const bool more = rest.find_first_not_of('/', at) != std::string::npos;
    if (more && !S_ISDIR(info.st_mode)) return false;
    reached = name == ".." ? parentOf(reached) : next;
  }
}

}  // namespace

void ModuleFileOpener::sayOpening(const char* path, Reporter::Stream stream) {
  const bool repeat = lastFailed && strcmp(lastTried, path) == 0;
  reporter().line(repeat ? Reporter::OutRepeated : stream, "opening: ", path);
}

// O_NONBLOCK keeps the open itself from waiting (for the writer of a named pipe, for a device);
// anything but a regular file is then refused, also when a symbolic link leads to it.
FollowedFile* ModuleFileOpener::open(const char* path, const TimeStamp& night) {
  if (strcmp(lastTried, path) != 0) lastTried = path;
  lastFailed = true;  // until the file is open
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
  // Given back by whoever holds it last: the followed file, or this function on a failure.
  OpenFileClaim claim;
  if (openFiles != nullptr) claim = OpenFileClaim(openFiles, FileIdentity::of(info), this);
  // Reads of a regular file never wait; the flag goes all the same, as nothing needs it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RWFileExt* file = new RWFileExt(fd, "r");
  if (!file->isValid()) {
    delete file;
    reportOnce(path, OtherError, ENOMEM, nullptr);
    return nullptr;
  }
  reportOnce(path, NoProblem, 0, nullptr);
  reportOpened(path);
  lastFailed = false;
  return new FollowedFile(file, path, night, std::move(claim));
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
