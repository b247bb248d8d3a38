// One followed module file: positioning behind the last complete line, and the dating of lines
// written after the noon that separates two nights.
#include "sources/followedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "sources/logLine.h"
#include "sources/messageSource.h"
#include "sources/modulePath.h"

namespace {

// How far positioning steps back at a time while it looks for the last newline.
const long RewindBlock = 64 * 1024;

}  // namespace

FollowedFile::FollowedFile(RWFileExt* file, const char* path, const TimeStamp& night)
    : file(file), openedBy(path), nightStamp(night) {
  identityKnown = file->identity(fileIdentity) == 0;
  sampleHead();
}

FollowedFile::~FollowedFile() {
  if (closeHook != nullptr && identityKnown) closeHook(fileIdentity, closeOwner);
  delete file;
}

long FollowedFile::nightNumber() const { return modulePath::nightNumber(nightStamp); }

long FollowedFile::size() {
  struct stat info;
  return fstat(descriptor(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

bool FollowedFile::moveTo(long position) {
  carryLength = 0;
  skippingLongLine = false;
  const bool moved = file->SeekTo(position);
  const long at = file->CurOffset();
  offset = at >= 0 ? at : 0;
  lineEnd = offset;
  recentLength =
      static_cast<int>(lineEnd < ContentCheck::TailBytes ? lineEnd : ContentCheck::TailBytes);
  if (!readAt(recent, recentLength, lineEnd - recentLength)) recentLength = 0;
  return moved;
}

bool FollowedFile::readAt(char* into, int length, long at) const {
  if (length == 0) return true;
  const int fd = fileno(file->GetStream());
  return pread(fd, into, static_cast<size_t>(length), at) == static_cast<ssize_t>(length);
}

// The first line as far as it goes, cut at HeadBytes; complete once it has its newline or fills
// them, and never sampled again after that.
void FollowedFile::sampleHead() {
  char first[ContentCheck::HeadBytes];
  const ssize_t got = pread(fileno(file->GetStream()), first, sizeof first, 0);
  if (got <= 0) return;
  const char* newline = static_cast<const char*>(memchr(first, '\n', static_cast<size_t>(got)));
  const int length =
      newline != nullptr ? static_cast<int>(newline + 1 - first) : static_cast<int>(got);
  if (length < headLength || std::memcmp(first, head, static_cast<size_t>(headLength)) != 0) {
    return;  // not what was sampled before: the check tells, not the sample
  }
  std::memcpy(head, first, static_cast<size_t>(length));
  headLength = length;
  headComplete = newline != nullptr || length == ContentCheck::HeadBytes;
}

void FollowedFile::contentCheck(ContentCheck& out, bool atForwarded) {
  const long at = atForwarded ? forwarded : lineEnd;
  if (!headComplete && at > headLength) sampleHead();
  std::memcpy(out.head, head, static_cast<size_t>(headLength));
  out.headLength = static_cast<uint8_t>(headLength);
  const char* tail = atForwarded ? forwardedTail : recent;
  const int tailLength = atForwarded ? forwardedTailLength : recentLength;
  std::memcpy(out.tail, tail, static_cast<size_t>(tailLength));
  out.tailLength = static_cast<uint8_t>(tailLength);
}

void FollowedFile::keep(KeptFile& kept) {
  kept.path.assign(openedBy.data(), openedBy.length());
  kept.position.file = FileIdentity();
  identity(kept.position.file);
  kept.position.offset = forwarded;
  contentCheck(kept.check);
}

void FollowedFile::startAnew() {
  moveTo(0);
  headLength = 0;
  headComplete = false;
  sampleHead();
}

bool FollowedFile::stillHoldsWhatWasRead(bool withHead) {
  const long tailStart = lineEnd - recentLength;
  if (withHead && tailStart <= headLength) {
    // The first line and the bytes before the position overlap or touch: one read of both.
    char bytes[ContentCheck::HeadBytes + ContentCheck::TailBytes];
    const long end = lineEnd > headLength ? lineEnd : headLength;
    if (!readAt(bytes, static_cast<int>(end), 0) ||
        std::memcmp(bytes + tailStart, recent, static_cast<size_t>(recentLength)) != 0 ||
        std::memcmp(bytes, head, static_cast<size_t>(headLength)) != 0) {
      return false;
    }
    if (!headComplete) sampleHead();
    return true;
  }
  char bytes[ContentCheck::HeadBytes];
  if (!readAt(bytes, recentLength, tailStart) ||
      std::memcmp(bytes, recent, static_cast<size_t>(recentLength)) != 0) {
    return false;
  }
  if (!withHead) return true;
  if (!readAt(bytes, headLength, 0) ||
      std::memcmp(bytes, head, static_cast<size_t>(headLength)) != 0) {
    return false;
  }
  if (!headComplete) sampleHead();
  return true;
}

bool FollowedFile::holds(const ContentCheck& check, long at) {
  char bytes[ContentCheck::HeadBytes];
  const int tail =
      check.tailLength <= ContentCheck::TailBytes ? check.tailLength : ContentCheck::TailBytes;
  const int first =
      check.headLength <= ContentCheck::HeadBytes ? check.headLength : ContentCheck::HeadBytes;
  if (at < tail) return false;
  if (!readAt(bytes, tail, at - tail) ||
      std::memcmp(bytes, check.tail, static_cast<size_t>(tail)) != 0) {
    return false;
  }
  return readAt(bytes, first, 0) && std::memcmp(bytes, check.head, static_cast<size_t>(first)) == 0;
}

// Reads the bytes before the position backwards, a block at a time with pread(2), and finds the
// last newline in each block with memrchr: a long last line costs a few large reads, and the
// stream's buffer is not involved until the one positioning call at the end.
int FollowedFile::rewindToLineStart() {
  const long end = file->CurOffset();
  if (end < 0) return MessageSource::NoNewline;
  const int fd = fileno(file->GetStream());
  char block[RewindBlock];
  for (long blockEnd = end; blockEnd > 0;) {
    const long blockStart = blockEnd > RewindBlock ? blockEnd - RewindBlock : 0;
    const size_t wanted = static_cast<size_t>(blockEnd - blockStart);
    if (pread(fd, block, wanted, blockStart) != static_cast<ssize_t>(wanted)) {
      offset = end;  // where the stream still stands
      lineEnd = end;
      return MessageSource::NoNewline;
    }
    const char* newline = static_cast<const char*>(memrchr(block, '\n', wanted));
    if (newline == nullptr) {
      blockEnd = blockStart;
      continue;
    }
    // The last complete line is in this block when its start is (or the block starts the file).
    const char* lineStart = static_cast<const char*>(memrchr(block, '\n', newline - block));
    if (lineStart != nullptr || blockStart == 0) {
      LogLineFields fields;
      const char* begin = lineStart != nullptr ? lineStart + 1 : block;
      if (parseLogLine(begin, newline, fields)) {
        notePrevious(logLineStamp(nightStamp, fields));
      }
    }
    return moveTo(blockStart + (newline - block) + 1) ? 0 : MessageSource::NoNewline;
  }
  // Not a single newline: the whole file is one unfinished line, to be read from its first
  // byte once its newline arrives.
  moveTo(0);
  return MessageSource::NoNewline;
}

int FollowedFile::moveToEnd() {
  return file->SeekToEnd() ? rewindToLineStart() : MessageSource::NoNewline;
}

int FollowedFile::moveToAtMost(long position) {
  if (!file->SeekToEnd()) return MessageSource::NoNewline;
  if (file->CurOffset() < position) return rewindToLineStart();
  return moveTo(position) ? 0 : MessageSource::NoNewline;
}
