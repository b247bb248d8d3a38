/*
 * Lets a source read on where it stopped in a file it has left. A file given to retire stays open
 * until another takes its place or closeRetiring runs; its identity, offset and content check then
 * go into a small ring of entries. Both reopen and resumeRetiring open a file and have resume
 * spend its entry to position it, while keep fills the same ring from saved positions.
 */
#include "sources/leftFiles.h"

#include <stdio.h>
#include <sys/stat.h>

#include "sources/modulePath.h"
#include "support/reporter.h"

void LeftFiles::retire(FollowedFile* old, double now) {
  // The previous file is remembered and deleted first, so old must not be the file already held
  // here.
  closeRetiring();
  retiringFile = old;
  retiredAt = now;
}

bool LeftFiles::retiringIsOver(double now) const {
  const double seconds = (now - retiredAt) * 86400.0;
  // The millisecond absorbs rounding in the day fraction: 59.9995 s counts as over, 59.9 s does
  // not.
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

// The first file is the followed one; the entries are filled from the last, so that it is
// surely kept.
long LeftFiles::keep(const std::vector<KeptFile>& files) {
  long followedNight = -1;
  for (size_t i = files.size(); i-- > 0;) {
    TimeStamp night;
    if (!nights.nightOfFile(files[i].path.c_str(), night)) continue;
    Entry& entry = entryFor(files[i].position.file);
    entry.night = modulePath::nightNumber(night);
    entry.file = files[i].position.file;
    entry.offset = static_cast<long>(files[i].position.offset);
    entry.check = files[i].check;
    if (i == 0) followedNight = entry.night;
  }
  return followedNight;
}

bool LeftFiles::resumeRetiring(const char* path, const FollowedFile& followed, double now) {
  TimeStamp night;
  if (!nights.nightOfFile(path, night)) return false;
  FollowedFile* file = opener.open(path, night);
  // resume comes last because it uses up the entry; a file that is already followed leaves it
  // untouched.
  if (file == nullptr || followed.sameFileAs(*file) || !resume(*file)) {
    delete file;
    return false;
  }
  reporter().line(Reporter::Out, "opening: ", path);
  retire(file, now);
  return true;
}

FollowedFile* LeftFiles::reopen(long night, const FollowedFile& followed) {
  const TimeStamp stamp = nights.night(night);
  const QelCString name = nights.fileOf(stamp);
  opener.sayOpening(name.data(), Reporter::Out);
  FollowedFile* earlier = opener.open(name, stamp);
  // The entry stays when the open fails, so a later call can try again.
  if (earlier == nullptr) return nullptr;
  if (followed.sameFileAs(*earlier) || !resume(*earlier)) {
    forgetNight(night);
    delete earlier;
    return nullptr;
  }
  return earlier;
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
    // Reusing the live entry keeps one per file, which resume relies on when it stops at the first
    // match.
    if (entry.night >= 0 && entry.file == identity) return entry;
  }
  Entry& oldest = entries[nextEntry];
  // Slots are taken in turn 0, 1, 2, 0, even when another one has been emptied meanwhile.
  nextEntry = (nextEntry + 1) % FilesRemembered;
  return oldest;
}
