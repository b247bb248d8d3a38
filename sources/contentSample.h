// What a followed file is known to hold, to tell it from another file on the same inode or from
// itself cut and written again: its first line (at most HeadBytes) and the bytes ending at the
// end of the last complete line read and at the forwarded offset.  Filled from the poll buffer
// as lines are read, so that a poll makes no system call for it; compared with the file by
// pread.  Owned by the FollowedFile it samples; the descriptor and the offsets are that file's.
#pragma once

#include <cstring>

#include "sources/moduleStanding.h"

class ContentSample {
 public:
  // Takes the first line anew (one pread): its first bytes may have changed since.
  void sampleHeadAnew(int fd) {
    headLength = 0;
    headComplete = false;
    sampleHead(fd);
  }
  // The first line as far as it goes (one pread), unless it is complete already; a sample that
  // the file no longer starts with is kept.
  void sampleHead(int fd);
  // Samples the bytes before position (one pread) after a move there.
  void sampleBefore(int fd, long position);
  // Complete lines were read: bytes continue the sample when contiguous (they follow it in the
  // file), else replace it.
  void noteComplete(const char* bytes, int length, bool contiguous);
  // The sample at the end of the last complete line becomes the forwarded one.
  void markForwarded() {
    forwardedTailLength = recentLength;
    std::memcpy(forwardedTail, recent, static_cast<size_t>(recentLength));
  }
  // The check at at, the forwarded offset or (with atForwarded false) the end of the last
  // complete line read.  A first line still unfinished when it was sampled is sampled again
  // (one pread) once the file holds more than that.
  void check(int fd, ContentCheck& out, bool atForwarded, long at);
  // Whether the file still holds the bytes before lineEnd and, with head, its first line: one
  // pread, or two when they lie apart.
  bool stillHeld(int fd, long lineEnd, bool withHead);
  // Whether the file holds check at at: at most two preads; an empty check always holds.
  static bool holds(int fd, const ContentCheck& check, long at);

 private:
  char head[ContentCheck::HeadBytes];
  int headLength = 0;
  bool headComplete = false;  // it ends in a newline or fills HeadBytes: never sampled again
  char recent[ContentCheck::TailBytes];
  int recentLength = 0;
  char forwardedTail[ContentCheck::TailBytes];
  int forwardedTailLength = 0;
};

// At most TailBytes copied: the poll stays free of system calls and allocation.
inline void ContentSample::noteComplete(const char* bytes, int length, bool contiguous) {
  constexpr int Tail = ContentCheck::TailBytes;
  if (length >= Tail) {
    std::memcpy(recent, bytes + length - Tail, Tail);
    recentLength = Tail;
    return;
  }
  const int keep = contiguous ? (recentLength < Tail - length ? recentLength : Tail - length) : 0;
  std::memmove(recent, recent + recentLength - keep, static_cast<size_t>(keep));
  std::memcpy(recent + keep, bytes, static_cast<size_t>(length));
  recentLength = keep + length;
}
