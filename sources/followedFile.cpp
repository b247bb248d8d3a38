// One followed module file: positioning behind the last complete line, and the dating of lines
// written after the noon that separates two nights.
#include "sources/followedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "sources/logLine.h"
#include "sources/messageSource.h"
#include "sources/modulePath.h"

namespace {

// How far positioning steps back at a time while it looks for the last newline.
const long RewindBlock = 64 * 1024;

}  // namespace

FollowedFile::FollowedFile(RWFileExt* file, const char* path, const TimeStamp& night,
                           OpenFileClaim claim)
    : file(file), openedBy(path), nightStamp(night), claim(std::move(claim)) {
  identityKnown = file->identity(fileIdentity) == 0;
  sample.sampleHead(descriptor());
}

FollowedFile::~FollowedFile() { delete file; }

long FollowedFile::nightNumber() const { return modulePath::nightNumber(nightStamp); }

long FollowedFile::size() {
  struct stat info;
  return fstat(descriptor(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

bool FollowedFile::moveTo(long position) {
  lines.forget();
  const bool moved = file->SeekTo(position);
  const long at = file->CurOffset();
  offset = at >= 0 ? at : 0;
  lineEnd = offset;
  sample.sampleBefore(descriptor(), lineEnd);
  return moved;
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
  sample.sampleHeadAnew(descriptor());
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
