// Which file, and where in it: the one form of a file's identity and of a place in a followed
// file, shared by the source, the saved positions, the wake-up and the module set.  Plain values.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

// A file as the kernel tells it apart: device and inode, as stat(2) and fstat(2) give them, so
// that a file renamed or replaced under its name is not mistaken for another.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  static FileIdentity of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// A place in a followed file: which file and the offset in it.  offset is negative when the
// position is not known (no file followed yet).
struct FilePosition {
  FileIdentity file;
  int64_t offset = -1;

  bool known() const { return offset >= 0; }
};
