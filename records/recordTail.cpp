#include "records/recordTail.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "records/recordInput.h"

namespace {

// The forward reader drops a line that fills its whole buffer: never a record.
const size_t LongestLine = RecordInput::BufferSize;

bool readFully(int fd, char* into, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, into, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file was cut meanwhile
    into += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

bool RecordTail::passes(const char* line, size_t length) {
  return record.read(line, length) == RecordLine::Parsed && filter.passes(record);
}

off_t RecordTail::startOfLast(int fd, off_t end, unsigned long long count, bool lastLineComplete,
                              unsigned long long* found) {
  unsigned long long none = 0;
  return startOfLastCounting(fd, end, count, lastLineComplete, found != nullptr ? *found : none);
}

off_t RecordTail::startOfLastCounting(int fd, off_t end, unsigned long long count,
                                      bool lastLineComplete, unsigned long long& found) {
  found = 0;
  if (count == 0 && lastLineComplete) return end;
  if (!buffer) buffer.reset(new char[largestBlock + LongestLine]);
  char* const base = buffer.get();
  // base[0, size + carried) holds the file's bytes from pos on: the block just read, then the
  // first `carried` bytes of the line whose start is still to be read.
  off_t pos = end;
  size_t carried = 0;
  bool lineTooLong = false;   // the line being put together is longer than any record
  bool lastLine = true;       // the next line found is the one behind the file's last newline
  off_t afterTheLines = end;  // behind the last line that counts: where none passing starts
  off_t earliest = 0;  // of the passing records found
  size_t block = firstBlock;
  for (;;) {
    const size_t size = pos < static_cast<off_t>(block) ? static_cast<size_t>(pos) : block;
    memmove(base + size, base, carried);
    if (!readFully(fd, base, size, pos - static_cast<off_t>(size))) {
      found = 0;
      return 0;
    }
    pos -= static_cast<off_t>(size);
    if (block < largestBlock) block = block * 2 < largestBlock ? block * 2 : largestBlock;
    size_t lineEnd = size + carried;
    // The lines that start in this block, the last first; at the file's start, the first line
    // starts without a newline before it.
    for (;;) {
      const char* newline = static_cast<const char*>(memrchr(base, '\n', lineEnd));
      if (newline == nullptr && pos > 0) break;
      const size_t lineStart = newline == nullptr ? 0 : static_cast<size_t>(newline - base) + 1;
      const off_t lineOffset = pos + static_cast<off_t>(lineStart);
      const size_t length = lineEnd - lineStart;
      bool counts = !lineTooLong && length < LongestLine;
      if (lastLine) {
        // Behind the file's last newline: empty, or a line not finished yet.
        lastLine = false;
        if (!lastLineComplete) {
          afterTheLines = lineOffset;
          if (count == 0) return afterTheLines;
          counts = false;
        }
      }
      if (counts && passes(base + lineStart, length)) {
        if (++found == count) return lineOffset;
        earliest = lineOffset;
      }
      lineTooLong = false;
      // At the file's first line, with fewer records than asked: from the earliest of them, and
      // when none passed, the lines need not be read again.
      if (newline == nullptr) return found > 0 ? earliest : afterTheLines;
      lineEnd = static_cast<size_t>(newline - base);
    }
    // What is left at the block's front belongs to a line that started earlier.
    carried = lineEnd;
    if (carried >= LongestLine) {  // too long to be a record: only its start is still looked for
      lineTooLong = true;
      carried = 0;
    }
  }
}
