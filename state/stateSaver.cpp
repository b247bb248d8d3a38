#include "state/stateSaver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char TemporarySuffix[] = ".tmp.XXXXXX";
constexpr size_t UniquePart = 6;  // the X of TemporarySuffix, as mkostemp fills them

}  // namespace

StateSaver::StateSaver(std::string path, unsigned mode)
    : path_(std::move(path)), temporary_(path_ + TemporarySuffix), mode_(mode) {}

int StateSaver::save(const std::string& text) {
  const int fd = writeTemporary(text);
  if (fd < 0) return -1;
  // Locked before it is in place: whoever opens the path from now on finds it locked.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(fd, "locking", errno);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) return fail(fd, "renaming", errno);
  // The directory is not flushed: until it reaches the disk a crash brings back the old file,
  // which is whole, and a flush per save would double the cost of a busy second.
  return fd;
}

int StateSaver::writeTemporary(const std::string& text) {
  temporary_.assign(path_).append(TemporarySuffix);
  const int fd = mkostemp(&temporary_[0], O_CLOEXEC);
  if (fd < 0) {
    step_ = "creating";
    error_ = errno;
    return -1;
  }
  if (fchmod(fd, mode_) != 0) return fail(fd, "setting the mode of", errno);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fd, "writing", n < 0 ? errno : ENOSPC);
    p += n;
    left -= size_t(n);
  }
  if (fsync(fd) != 0) return fail(fd, "flushing", errno);
  return fd;
}

// Drops the temporary file.  close may report a failed write that a network file system
// deferred; the file is dropped either way.
int StateSaver::fail(int fd, const char* step, int code) {
  close(fd);
  unlink(temporary_.c_str());
  step_ = step;
  error_ = code;
  return -1;
}

void StateSaver::removeLeftovers() const {
  const size_t slash = path_.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path_.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path_ : path_.substr(slash + 1)) +
                             std::string(TemporarySuffix, sizeof TemporarySuffix - 1 - UniquePart);
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const size_t length = std::strlen(entry->d_name);
    if (length == prefix.size() + UniquePart &&
        std::memcmp(entry->d_name, prefix.data(), prefix.size()) == 0) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
}
