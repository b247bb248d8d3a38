/*
 * Remembers a few bytes of a file and later compares them with what the descriptor yields, to
 * notice that the content was replaced. Sampling fills the head and the recent tail; check()
 * copies them out as a ContentCheck, which holds() can test against a file without any sample.
 * Reads go through pread, so the descriptor's own position does not move.
 */
#include "sources/contentSample.h"

#include <unistd.h>

namespace {

bool readAt(int fd, char* into, int length, long at) {
  // A short read counts as failure, so a file cut below the wanted range does not match.
  if (length == 0) return true;
  return pread(fd, into, static_cast<size_t>(length), at) == static_cast<ssize_t>(length);
}

}  // namespace

void ContentSample::sampleHead(int fd) {
  char first[ContentCheck::HeadBytes];
  const ssize_t got = pread(fd, first, sizeof first, 0);
  if (got <= 0) return;
  const char* newline = static_cast<const char*>(memchr(first, '\n', static_cast<size_t>(got)));
  const int length =
      newline != nullptr ? static_cast<int>(newline + 1 - first) : static_cast<int>(got);
  // A new sample may only extend the old one: "ab" grows to "abc\n", but "xbc\n" is refused.
  if (length < headLength || std::memcmp(first, head, static_cast<size_t>(headLength)) != 0) {
    return;  // not what was sampled before: the check tells, not the sample
  }
  std::memcpy(head, first, static_cast<size_t>(length));
  headLength = length;
  headComplete = newline != nullptr || length == ContentCheck::HeadBytes;
}

void ContentSample::sampleBefore(int fd, long position) {
  recentLength =
      static_cast<int>(position < ContentCheck::TailBytes ? position : ContentCheck::TailBytes);
  // After a short read the sample is empty, and an empty tail matches at any position.
  if (!readAt(fd, recent, recentLength, position - recentLength)) recentLength = 0;
}

void ContentSample::check(int fd, ContentCheck& out, bool atForwarded, long at) {
  if (!headComplete && at > headLength) sampleHead(fd);
  std::memcpy(out.head, head, static_cast<size_t>(headLength));
  out.headLength = static_cast<uint8_t>(headLength);
  const char* tail = atForwarded ? forwardedTail : recent;
  const int tailLength = atForwarded ? forwardedTailLength : recentLength;
  std::memcpy(out.tail, tail, static_cast<size_t>(tailLength));
  out.tailLength = static_cast<uint8_t>(tailLength);
}

bool ContentSample::stillHeld(int fd, long lineEnd, bool withHead) {
  const long tailStart = lineEnd - recentLength;
  if (withHead && tailStart <= headLength) {
    // The first line and the bytes before the position overlap or touch: one read of both.
    char bytes[ContentCheck::HeadBytes + ContentCheck::TailBytes];
    // Both ranges fit in bytes, as lineEnd is at most headLength + TailBytes here. With headLength
    // 10, recentLength 4 and lineEnd 12, tailStart is 8 and one read of 12 bytes serves both
    // comparisons.
    const long end = lineEnd > headLength ? lineEnd : headLength;
    if (!readAt(fd, bytes, static_cast<int>(end), 0) ||
        std::memcmp(bytes + tailStart, recent, static_cast<size_t>(recentLength)) != 0 ||
        std::memcmp(bytes, head, static_cast<size_t>(headLength)) != 0) {
      return false;
    }
    if (!headComplete) sampleHead(fd);
    return true;
  }
  // Holds the tail first, then the head, so TailBytes must not exceed HeadBytes.
  char bytes[ContentCheck::HeadBytes];
  if (!readAt(fd, bytes, recentLength, tailStart) ||
      std::memcmp(bytes, recent, static_cast<size_t>(recentLength)) != 0) {
    return false;
  }
  if (!withHead) return true;
  if (!readAt(fd, bytes, headLength, 0) ||
      std::memcmp(bytes, head, static_cast<size_t>(headLength)) != 0) {
    return false;
  }
  if (!headComplete) sampleHead(fd);
  return true;
}

bool ContentSample::holds(int fd, const ContentCheck& check, long at) {
  char bytes[ContentCheck::HeadBytes];
  const int tail =
      check.tailLength <= ContentCheck::TailBytes ? check.tailLength : ContentCheck::TailBytes;
  const int first =
      check.headLength <= ContentCheck::HeadBytes ? check.headLength : ContentCheck::HeadBytes;
  // Fewer bytes precede at than the tail has, so it cannot match; the pread offset below thus
  // stays at 0 or more.
  if (at < tail) return false;
  if (!readAt(fd, bytes, tail, at - tail) ||
      std::memcmp(bytes, check.tail, static_cast<size_t>(tail)) != 0) {
    return false;
  }
  return readAt(fd, bytes, first, 0) &&
         std::memcmp(bytes, check.head, static_cast<size_t>(first)) == 0;
}
