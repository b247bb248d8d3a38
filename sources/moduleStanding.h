// Where one module stands: every file it still has unfinished business with (the file it
// follows and, for a minute after a night switch or a replacement, the file it left), each with
// the offset behind the last line handed on and a few bytes of its content, or the night whose
// file it waits for.  Filled by the source, kept across a restart by the state file, and given
// back to the source at the next start.  Plain values; the strings keep their capacity when a
// standing is filled again, so that a round that refills one allocates nothing.
#pragma once

#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/filePosition.h"

// A sample of a file's content that tells it from another file given the same inode (a file
// deleted and created again) or from itself cut and written again: its first line (at most
// HeadBytes, newline included) and the bytes just before a position (at most TailBytes).  Two
// files with the same identity count as one while both samples agree.
struct ContentCheck {
  static constexpr int HeadBytes = 64;
  static constexpr int TailBytes = 32;

  char head[HeadBytes];
  char tail[TailBytes];
  uint8_t headLength = 0;  // 0: the file was empty when sampled, or nothing is known
  uint8_t tailLength = 0;  // min(TailBytes, the position): the bytes ending at the position

  bool operator==(const ContentCheck& other) const {
    return headLength == other.headLength && tailLength == other.tailLength &&
           std::memcmp(head, other.head, headLength) == 0 &&
           std::memcmp(tail, other.tail, tailLength) == 0;
  }
  bool operator!=(const ContentCheck& other) const { return !(*this == other); }
};

// One file a module has unfinished business with.
struct KeptFile {
  std::string path;  // the daily file's path as the module opened it, e.g. '/logs/ccd.2005-07-22'
  FilePosition position;  // its identity and the offset behind the last line handed on
  ContentCheck check;     // its content around that offset (tail ends at position.offset)

  bool operator==(const KeptFile& other) const {
    return path == other.path && position.file == other.position.file &&
           position.offset == other.position.offset && check == other.check;
  }
  bool operator!=(const KeptFile& other) const { return !(*this == other); }
};

struct ModuleStanding {
  std::string module;           // the module's base path as given on the command line
  std::vector<KeptFile> files;  // the followed file first, then the ones it still reads for a while
  // The night (as modulePath::nightNumber counts) whose file the module waits for when it
  // follows no file yet: that file, when it appears, is read from its start.  -1: none.
  long waitingNight = -1;

  bool operator==(const ModuleStanding& other) const {
    return module == other.module && files == other.files && waitingNight == other.waitingNight;
  }
  bool operator!=(const ModuleStanding& other) const { return !(*this == other); }
};
