// The word on lines dropped as not log lines: for one module, at most one line a minute on
// standard error, with how many lines were dropped since the last word and the first of them:
//
//   dropped: module=motor lines=12 first_bytes=5 first="\x1b[0m"
//
// first_bytes is the first line's whole length; the value shows at most its first 100 bytes
// (never half a character), escaped as the status lines escape values.  The source counts the
// lines (sources/droppedLines.h); one DroppedLineWord per module keeps only the minute's gate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sources/droppedLines.h"
#include "support/oncePerInterval.h"

class DroppedLineWord {
 public:
  static constexpr int64_t IntervalMs = 60 * 1000;  // at most one word in this time

  // When dropped holds lines and no word went out in the last minute (nowMs on the monotonic
  // clock), appends the word to line (ended with '\n'), takes the lines from dropped and
  // returns true; otherwise leaves both alone and returns false.  The first word goes out at
  // once.
  bool takeWordIfDue(const char* module, DroppedLines& dropped, int64_t nowMs, std::string& line);

 private:
  OncePerInterval gate{IntervalMs};
};

// The word itself, ended with '\n': the format above, for a first line already cut.
void appendDroppedLineWord(std::string& line, const char* module, uint64_t count,
                           size_t firstLength, const char* shown, size_t shownLength);
