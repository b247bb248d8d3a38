// Which source holds each open module file, so that one file reached through two module paths
// (a directory spelled two ways, a linked daily file) is followed by one source only, also when
// it appears after the start.  Sources claim a file (by device and inode) when they open it and
// release it when they close it; a claim of a file another source holds is refused.  The module
// set makes one and hands it to every source it builds; it must outlive them.  Entries are kept
// in a small vector: claims and releases happen only at opens and closes, never in a poll.
#pragma once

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
