// Which source holds each open module file, so that one file reached through two module paths
// (a directory spelled two ways, a linked daily file) is followed by one source only, also when
// it appears after the start.  Sources claim a file (by device and inode) when they open it and
// release it when they close it; a claim of a file another source holds is refused.  The module
// set makes one and hands it to every source it builds; it must outlive them.  Entries are kept
// in a small vector: claims and releases happen only at opens and closes, never in a poll.
#pragma once

#include <utility>
#include <vector>

#include "support/filePosition.h"

class OpenModuleFiles {
 public:
  // True when file is free or already held by owner (then held once more), or while sharing is
  // admitted (then the claim is not recorded).
  bool claim(const FileIdentity& file, const void* owner);
  // While a module set opens its modules it tells a module named twice by its path or its file
  // and drops it with a word of its own: until then a file another source holds is not refused.
  void admitSharing(bool admit) { admitting = admit; }
  // Gives back one claim of owner on file.
  void release(const FileIdentity& file, const void* owner);
  // Whether any source holds file.
  bool held(const FileIdentity& file) const;

 private:
  struct Entry {
    FileIdentity file;
    const void* owner;
    int claims;
  };
  std::vector<Entry> entries;
  bool admitting = false;  // see admitSharing
};

// One claim on a file in a register, given back when the claim is dropped: the open file that
// holds it owns it.  Empty when made without a register.
class OpenFileClaim {
 public:
  OpenFileClaim() = default;
  OpenFileClaim(OpenModuleFiles* files, const FileIdentity& file, const void* owner)
      : files(files), file(file), owner(owner) {}
  OpenFileClaim(OpenFileClaim&& other) noexcept { *this = std::move(other); }
  OpenFileClaim& operator=(OpenFileClaim&& other) noexcept {
    if (this != &other) {
      drop();
      files = other.files;
      file = other.file;
      owner = other.owner;
      other.files = nullptr;
    }
    return *this;
  }
  ~OpenFileClaim() { drop(); }

 private:
  void drop() {
    if (files != nullptr) files->release(file, owner);
    files = nullptr;
  }
  OpenModuleFiles* files = nullptr;  // not owned; null: nothing claimed
  FileIdentity file;
  const void* owner = nullptr;
};
