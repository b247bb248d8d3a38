// The module lines a source dropped because they are no log lines, since the reports last took
// them: how many, and the first of them (its whole length and at most its first MaxShownLength
// bytes, never half a character), for the word on dropped lines (report/droppedLineWord.h).
// One object per source, kept beside its counters; lineDropped() is on the hot path and neither
// allocates nor calls the system: it copies the first line into a fixed buffer and counts the
// others.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/utf8.h"

class DroppedLines {
 public:
  static constexpr size_t MaxShownLength = 100;  // bytes of the first line kept

  // Counts one dropped line (without its newline).
  void lineDropped(const char* line, size_t length) {
    if (count++ == 0) keepFirst(line, length);
  }

  // Lines dropped since the last take().
  uint64_t pending() const { return count; }
  size_t firstLength() const { return firstLength_; }
  const char* shown() const { return shown_; }
  size_t shownLength() const { return shownLength_; }

  // The reports have told of the lines: counting starts afresh.
  void take() { count = 0; }

 private:
  void keepFirst(const char* line, size_t length) {
    firstLength_ = length;
    shownLength_ = utf8CutLength(line, length, MaxShownLength);
    memcpy(shown_, line, shownLength_);
  }

  uint64_t count = 0;           // lines dropped since the last take
  size_t firstLength_ = 0;      // whole length of the first of them
  size_t shownLength_ = 0;      // bytes of it kept in shown_
  char shown_[MaxShownLength];  // the first of them, cut
};
