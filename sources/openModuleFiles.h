// Which source holds each open module file, so that one file reached through two module paths
// (a directory spelled two ways, a linked daily file) is followed by one source only, also when
// it appears after the start.  Sources claim a file (by device and inode) when they open it and
// release it when they close it; a claim of a file another source holds is refused.  The owner
// of the module set makes one and installs it for every source's opener; it must outlive the
// files opened while it was installed.  Entries are kept in a small vector: claims and releases
// happen only at opens and closes, never in a poll.
#pragma once

#include <vector>

#include "support/filePosition.h"

class OpenModuleFiles {
 public:
  // True when file is free or already held by owner (then held once more).
  bool claim(const FileIdentity& file, const void* owner);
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
};
