#include "state/stateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int StateLock::take() {
  release();
  created_ = false;
  makingFailed_ = false;
  directory_ = false;
  // The lock is on the file: one that was renamed away after it was opened (another program
  // saving just then) is not the file any more, and the one now there is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    forWriting_ = true;
    bool throughLink = false;
    int opened = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0 && errno == ENOENT) {
      opened = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_);
      created_ = opened >= 0;
      if (opened < 0 && errno == EEXIST) {
        struct stat link;
        const bool isLink = lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        if (!isLink) continue;  // made by another just now
        // A link to a file not made yet: the file is made where it points, as a link to a file
        // that is there is followed.  Two programs make and open the same file there, and its
        // lock decides between them.  (The first save puts a file in place of the link.)
        throughLink = true;
        opened = open(path_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_);
      }
      if (opened < 0) {
        makingFailed_ = true;
        return errno;
      }
    }
    if (opened < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
      forWriting_ = false;
      opened = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    if (opened < 0) return errno;
    struct stat status;
    if (fstat(opened, &status) != 0) {
      const int code = errno;
      close(opened);
      return code;
    }
    if (!S_ISREG(status.st_mode)) {
      // A named pipe opened without O_NONBLOCK would have stopped the start here.
      close(opened);
      directory_ = S_ISDIR(status.st_mode);
      return NotAFile;
    }
    if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      close(opened);
      return code == EWOULDBLOCK ? InUse : code;
    }
    struct stat now;
    if (stat(path_.c_str(), &now) == 0 && now.st_dev == status.st_dev &&
        now.st_ino == status.st_ino) {
      fd_ = opened;
      // Made through the link just now, or by another program that ended before its first
      // save: either way no positions yet.
      if (throughLink && status.st_size == 0) created_ = true;
      return 0;
    }
    close(opened);
    created_ = false;
  }
  return EAGAIN;
}

void StateLock::hold(int fd) {
  release();
  fd_ = fd;
  forWriting_ = true;
}

void StateLock::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
