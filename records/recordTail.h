// Finds where the last N records of a regular file that pass a filter begin, reading the file
// backwards from its end in blocks (64 KiB first, doubling up to 1 MiB), so that the end of a
// file of any size is found in a few reads and only the lines looked at are parsed.  A line is
// judged as the forward reader (RecordInput and RecordMerge) judges it: a line too long for the
// input's buffer is no record, and an unfinished last line counts only when asked.  Owns its
// buffer, reused from one file to the next; the filter belongs to the caller and must outlive
// the object.
//
//   RecordTail tail(filter);
//   input.startAt(tail.startOfLast(input.descriptor(), size, 10, true));
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <memory>

#include "records/recordFilter.h"
#include "records/recordLine.h"

class RecordTail {
 public:
  static const size_t FirstBlock = 64 * 1024;
  static const size_t LargestBlock = 1024 * 1024;

  // Other block sizes are for the tests, which make lines cross many edges.
  explicit RecordTail(const RecordFilter& filter, size_t firstBlock = FirstBlock,
                      size_t largestBlock = LargestBlock)
      : filter(filter), firstBlock(firstBlock), largestBlock(largestBlock) {}
  RecordTail(const RecordTail&) = delete;
  RecordTail& operator=(const RecordTail&) = delete;

  // The offset of the line where the last `count` passing records of the file's first `end`
  // bytes begin; when it holds fewer, where the first of them begins.  For a count of 0, or
  // when no record passes, the offset behind the last line that counts.  An unfinished last line
  // (no newline behind it) is a line when lastLineComplete; otherwise it is left for later, as a
  // followed file's writer has not finished it yet.  A read that fails gives 0: the file is then
  // read from its start, where the failure is met again and said.  found, when given, is set
  // to the number of passing records from the offset on (at most count).
  off_t startOfLast(int fd, off_t end, unsigned long long count, bool lastLineComplete,
                    unsigned long long* found = nullptr);

 private:
  bool passes(const char* line, size_t length);
  off_t startOfLastCounting(int fd, off_t end, unsigned long long count, bool lastLineComplete,
                            unsigned long long& found);

  const RecordFilter& filter;
  const size_t firstBlock;
  const size_t largestBlock;
  RecordLine record;
  std::unique_ptr<char[]> buffer;  // a block and the part of a line behind it not yet whole
};
