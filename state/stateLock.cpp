#include "state/stateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using Found = StateLock::Found;
using Result = StateLock::Result;

Result failed(Found found, int error) { return {found, error}; }

}  // namespace

StateLock::Opened::Opened(Result result, int fd, bool forWriting, dev_t device, ino_t inode)
    : result_(result), fd_(fd), forWriting_(forWriting), device_(device), inode_(inode) {}

StateLock::Opened::Opened(Opened&& other) noexcept
    : result_(other.result_),
      fd_(other.fd_),
      forWriting_(other.forWriting_),
      device_(other.device_),
      inode_(other.inode_) {
  other.fd_ = -1;
}

StateLock::Opened::~Opened() {
  if (fd_ >= 0) close(fd_);
}

StateLock::Opened StateLock::open() const {
  bool made = false, throughLink = false, forWriting = true;
  int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      struct stat link;
      const bool isLink = lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
      // Made by another just now: its lock decides, as for any file that is there.
      if (!isLink) return Opened(failed(Found::Moved, 0));
      // A link to a file not made yet: the file is made where it points, as a link to a file
      // that is there is followed.  Two programs make and open the same file there, and its
      // lock decides between them.  (The first save puts a file in place of the link.)
      throughLink = true;
      fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_);
    }
    if (fd < 0) return Opened(failed(Found::CannotMake, errno));
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
    forWriting = false;
    fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return Opened(failed(Found::Failed, errno));
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int code = errno;
    close(fd);
    return Opened(failed(Found::Failed, code));
  }
  if (!S_ISREG(status.st_mode)) {
    // A named pipe opened without O_NONBLOCK would have stopped the start here.
    close(fd);
    return Opened(failed(S_ISDIR(status.st_mode) ? Found::Directory : Found::NotAFile, 0));
  }
  // Made through the link just now, or by another program that ended before its first save:
  // either way no positions yet.
  const bool empty = made || (throughLink && status.st_size == 0);
  return Opened({empty ? Found::NewFile : Found::File, 0}, fd, forWriting, status.st_dev,
                status.st_ino);
}

Result StateLock::lock(Opened&& opened) {
  release();
  Opened file(std::move(opened));
  if (file.fd_ < 0) return file.result_;
  if (flock(file.fd_, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? failed(Found::InUse, 0) : failed(Found::Failed, errno);
  }
  // The lock is on the file: one that was renamed away after it was opened is not the file any
  // more, and the one now there is to be tried.
  struct stat now;
  if (stat(path_.c_str(), &now) != 0 || now.st_dev != file.device_ || now.st_ino != file.inode_) {
    return failed(Found::Moved, 0);
  }
  fd_ = file.fd_;
  forWriting_ = file.forWriting_;
  file.fd_ = -1;
  return file.result_;
}

Result StateLock::take() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Result result = lock(open());
    if (result.found != Found::Moved) return result;
  }
  release();
  return failed(Found::Failed, EAGAIN);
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
