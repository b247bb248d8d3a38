#include "silence/fileCursor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/rotatedFiles.h"

namespace {

struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

}  // namespace

void FileCursor::restore(dev_t device, ino_t inode, off_t offset) {
  known_ = true;
  device_ = device;
  inode_ = inode;
  offset_ = offset;
}

bool FileCursor::positionLost() const {
  if (!known_) return false;
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) return false;
  if (info.st_dev == device_ && info.st_ino == inode_) return info.st_size < offset_;
  Descriptor renamed(openRenamed());
  struct stat old;
  return renamed.fd < 0 || fstat(renamed.fd, &old) != 0 || old.st_size < offset_;
}

int FileCursor::openRenamed() const {
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int found = -1;
  // Only logrotate's names for the file (NAME.1, NAME-20261215) are looked at, so a folder of
  // many files costs no stat of each.  The identity is taken from stat, not from the folder's
  // entry, whose inode number an overlay may give otherwise.
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  long rank;
  bool dated, compressed;
  while (const dirent* entry = readdir(dir)) {
    if (!isRotatedName(base, entry->d_name, rank, dated, compressed)) continue;
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_) {
      continue;
    }
    found = openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    break;
  }
  closedir(dir);
  return found;
}

int FileCursor::catchUp(Hearing& hearing) {
  bytesRead_ = records_ = tooLong_ = 0;
  readError = 0;
  Descriptor file(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return errno;
  struct stat info;
  if (fstat(file.fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  off_t from = 0;
  start_ = Whole;
  if (known_ && info.st_dev == device_ && info.st_ino == inode_) {
    if (info.st_size >= offset_) {
      from = offset_;
      start_ = Continued;
    }
  } else if (known_) {
    // Rotated: what was written into the old file after the last run is read first, however
    // late its writer let it go.
    Descriptor renamed(openRenamed());
    if (renamed.fd >= 0) {
      struct stat old;
      if (fstat(renamed.fd, &old) == 0 && old.st_size >= offset_) {
        if (readFrom(renamed.fd, offset_, hearing) < 0) return readError;
        start_ = AfterRotation;
      }
    }
  }
  const off_t end = readFrom(file.fd, from, hearing);
  if (end < 0) return readError;
  known_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  offset_ = end;
  return 0;
}

off_t FileCursor::readFrom(int fd, off_t offset, Hearing& hearing) {
  if (piece.size() != PieceSize) piece.resize(PieceSize);
  size_t kept = 0;         // bytes of an unfinished line at the front of the piece
  bool skipping = false;   // inside a line longer than a piece: pass it over
  off_t lineEnd = offset;  // behind the last complete line
  off_t at = offset;
  RecordLine record;
  for (;;) {
    const ssize_t n = pread(fd, piece.data() + kept, piece.size() - kept, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readError = errno;
      return -1;
    }
    if (n == 0) break;
    at += n;
    bytesRead_ += static_cast<unsigned long long>(n);
    const char* const end = piece.data() + kept + n;
    const char* line = piece.data();
    for (;;) {
      const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
      if (newline == nullptr) break;
      if (skipping) {
        skipping = false;
      } else if (record.read(line, static_cast<size_t>(newline - line)) == RecordLine::Parsed) {
        hearing.add(record);
        ++records_;
      }
      line = newline + 1;
      lineEnd = at - (end - line);
    }
    kept = static_cast<size_t>(end - line);
    if (kept == piece.size()) {  // one line fills the piece
      if (!skipping) ++tooLong_;
      skipping = true;
      kept = 0;
    } else if (kept > 0 && line != piece.data()) {
      memmove(piece.data(), line, kept);
    }
  }
  return lineEnd;
}
