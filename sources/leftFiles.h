// The files a source has left: the one it still reads for a minute after leaving it (after a
// night switch, a replacement under its name, a clock stepped back), and the last few it let go,
// each remembered by identity, offset and content, so that the source reads on where it left a
// file when it opens that file again (the clock back on its night, the files kept by the run
// before).  Owns the file it still reads; the others it remembers without holding them open.
// Opens files through the opener it is given, names them by the night walk; both must outlive it.
#pragma once

#include <vector>

#include "sources/followedFile.h"
#include "sources/moduleFileOpener.h"
#include "sources/moduleStanding.h"
#include "sources/nightWalk.h"
#include "support/filePosition.h"

class LeftFiles {
 public:
  // How long a file left is still read: its module may finish lines in it after its next file
  // has appeared.
  static constexpr int RetiringSeconds = 60;
  // How many files let go are remembered.
  static constexpr int FilesRemembered = 3;

  LeftFiles(ModuleFileOpener& opener, NightWalk& nights) : opener(opener), nights(nights) {}
  ~LeftFiles() { closeRetiring(); }
  LeftFiles(const LeftFiles&) = delete;
  LeftFiles& operator=(const LeftFiles&) = delete;

  // The file still read for a while; null: none.
  FollowedFile* retiring() const { return retiringFile; }
  // Takes old over, to be read for RetiringSeconds from now (an MJD); the file read until then
  // is let go.
  void retire(FollowedFile* old, double now);
  // Measured on now, and over at once when now moves back, so that a clock stepped back cannot
  // keep the old file open.
  bool retiringIsOver(double now) const;
  // Lets the file still read go, remembered where it was read to.
  void closeRetiring();

  // Remembers file (of its night) at the end of its last complete line read.
  void remember(FollowedFile& file);
  // Remembers the files the run before kept (those named as the module's daily files): read on
  // where they were kept when they are opened again.  The night of the first, or -1.
  long keep(const std::vector<KeptFile>& files);
  // The daily file at path that the run before still read for a minute: read on for one more,
  // when it is still the file left and not followed ("opening: " said then).
  bool resumeRetiring(const char* path, const FollowedFile& followed, double now);
  // The file left on night, opened again when it still holds what was read, and moved to where
  // it was left ("opening: " said); null when it is not that file any more (its entry then goes)
  // or is followed.
  FollowedFile* reopen(long night, const FollowedFile& followed);
  // When file was left before and still holds what was read (the same size at least, the same
  // first line and bytes before the offset), moves it to where it was left and returns true.
  // Its entry is forgotten either way.
  bool resume(FollowedFile& file);
  // Whether a file of that night was left.
  bool leftOn(long night) const;
  void forgetAll();

 private:
  struct Entry {
    long night = -1;  // -1: no entry
    FileIdentity file;
    long offset = 0;
    ContentCheck check;
  };
  // The entry of that file when it has one, or else the oldest entry, taken over.
  Entry& entryFor(const FileIdentity& identity);
  // The file of that night is not the one left there any more.
  void forgetNight(long night);

  ModuleFileOpener& opener;
  NightWalk& nights;
  FollowedFile* retiringFile = nullptr;  // owned
  double retiredAt = 0;                  // now (as an MJD) when retiringFile was left
  Entry entries[FilesRemembered];
  int nextEntry = 0;  // the entry the next file left replaces, when none holds it yet
};
