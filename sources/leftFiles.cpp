#include "sources/leftFiles.h"

#include <stdio.h>
#include <sys/stat.h>

void LeftFiles::retire(FollowedFile* old, const QelCString& name, double now) {
  closeRetiring();
  retiringFile = old;
  retiringPath = name;
  retiredAt = now;
}

bool LeftFiles::retiringIsOver(double now) const {
  const double seconds = (now - retiredAt) * 86400.0;
  return seconds < 0 || seconds > RetiringSeconds - 0.001;
}

void LeftFiles::closeRetiring() {
  if (retiringFile != nullptr) remember(*retiringFile);
  delete retiringFile;
  retiringFile = nullptr;
}

void LeftFiles::remember(FollowedFile& file) {
  FileIdentity identity;
  if (!file.identity(identity)) return;
  Entry& entry = entryFor(identity);
  entry.night = file.nightNumber();
  entry.file = identity;
  entry.offset = file.completeOffset();
  file.contentCheck(entry.check, false);
}

void LeftFiles::keep(long night, const FilePosition& position, const ContentCheck& check) {
  Entry& entry = entryFor(position.file);
  entry.night = night;
  entry.file = position.file;
  entry.offset = static_cast<long>(position.offset);
  entry.check = check;
}

bool LeftFiles::resume(FollowedFile& file) {
  FileIdentity identity;
  if (!file.identity(identity)) return false;
  for (Entry& entry : entries) {
    if (entry.night < 0 || entry.file != identity) continue;
    entry.night = -1;  // taken
    struct stat info;
    if (fstat(fileno(file.stream().GetStream()), &info) != 0 || info.st_size < entry.offset ||
        !file.holds(entry.check, entry.offset) || !file.moveTo(entry.offset)) {
      return false;  // not what was left: a new file on the old inode, or cut since
    }
    file.markForwarded();
    return true;
  }
  return false;
}

bool LeftFiles::leftOn(long night) const {
  for (const Entry& entry : entries) {
    if (entry.night == night) return true;
  }
  return false;
}

void LeftFiles::forgetNight(long night) {
  for (Entry& entry : entries) {
    if (entry.night == night) entry.night = -1;
  }
}

void LeftFiles::forgetAll() {
  for (Entry& entry : entries) entry.night = -1;
}

LeftFiles::Entry& LeftFiles::entryFor(const FileIdentity& identity) {
  for (Entry& entry : entries) {
    if (entry.night >= 0 && entry.file == identity) return entry;
  }
  Entry& oldest = entries[nextEntry];
  nextEntry = (nextEntry + 1) % FilesRemembered;
  return oldest;
}
