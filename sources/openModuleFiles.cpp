/*
 * Counts claims in one entry per file, found by a linear search; an entry goes when its owner's
 * last claim is released.
 */
#include "sources/openModuleFiles.h"

#include <cstddef>

bool OpenModuleFiles::claim(const FileIdentity& file, const void* owner) {
  for (Entry& entry : entries) {
    if (entry.file != file) continue;
    // Admitted sharing adds no entry under this owner, so releasing it leaves the holder's count
    // alone.
    if (entry.owner != owner) return admitting;
    ++entry.claims;
    return true;
  }
  entries.push_back({file, owner, 1});
  return true;
}

void OpenModuleFiles::release(const FileIdentity& file, const void* owner) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].file != file || entries[i].owner != owner) continue;
    if (--entries[i].claims == 0) {
      entries[i] = entries.back();
      entries.pop_back();
    }
    return;
  }
}

bool OpenModuleFiles::held(const FileIdentity& file) const {
  for (const Entry& entry : entries) {
    if (entry.file == file) return true;
  }
  return false;
}
