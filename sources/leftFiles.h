// The files a source has left: the one it still reads for a minute after leaving it (after a
// night switch, a replacement under its name, a clock stepped back), and the last few it let go,
// each remembered by identity, offset and content, so that the source reads on where it left a
// file when it opens that file again (the clock back on its night, the files kept by the run
// before).  Owns the file it still reads; the others it remembers without holding them open.
#pragma once

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/followedFile.h"
#include "sources/moduleStanding.h"
#include "support/filePosition.h"

class LeftFiles {
 public:
  // How long a file left is still read: its module may finish lines in it after its next file
  // has appeared.
  static constexpr int RetiringSeconds = 60;
  // How many files let go are remembered.
  static constexpr int FilesRemembered = 3;

  LeftFiles() = default;
  ~LeftFiles() { closeRetiring(); }
  LeftFiles(const LeftFiles&) = delete;
  LeftFiles& operator=(const LeftFiles&) = delete;

  // The file still read for a while (null: none), and the path it was opened by.
  FollowedFile* retiring() const { return retiringFile; }
  const QelCString& retiringName() const { return retiringPath; }
  // Takes old (opened by name) over, to be read for RetiringSeconds from now (an MJD); the file
  // read until then is let go.
  void retire(FollowedFile* old, const QelCString& name, double now);
  // Measured on now, and over at once when now moves back, so that a clock stepped back cannot
  // keep the old file open.
  bool retiringIsOver(double now) const;
  // Lets the file still read go, remembered where it was read to.
  void closeRetiring();

  // Remembers file (of its night) at the end of its last complete line read.
  void remember(FollowedFile& file);
  // Remembers a file of the night given, at position, as the run before kept it.
  void keep(long night, const FilePosition& position, const ContentCheck& check);
  // When file was left before and still holds what was read (the same size at least, the same
  // first line and bytes before the offset), moves it to where it was left and returns true.
  // Its entry is forgotten either way.
  bool resume(FollowedFile& file);
  // Whether a file of that night was left.
  bool leftOn(long night) const;
  // The file of that night is not the one left there any more.
  void forgetNight(long night);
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

  FollowedFile* retiringFile = nullptr;  // owned
  QelCString retiringPath;
  double retiredAt = 0;  // now (as an MJD) when retiringFile was left
  Entry entries[FilesRemembered];
  int nextEntry = 0;  // the entry the next file left replaces, when none holds it yet
};
