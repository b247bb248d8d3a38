// The word on lines dropped as not log lines: for one module, at most one line a minute on
// standard error, with how many lines were dropped since the last word and the first of them:
//
//   dropped: module=motor lines=12 first_bytes=5 first="\x1b[0m"
//
// first_bytes is the first line's whole length; the value shows at most its first 100 bytes
// (never half a character), escaped as the status lines escape values.  One object per module,
// owned beside its counters; lineDropped() is on the hot path and neither allocates nor calls
// the system: it copies the first line into a fixed buffer and counts the others.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <string>

class DroppedLineWord {
 public:
  static constexpr size_t MaxShownLength = 100;     // bytes of the first line shown
  static constexpr int64_t IntervalMs = 60 * 1000;  // at most one word in this time

  // Counts one dropped line (without its newline).
  void lineDropped(const char* line, size_t length) {
    if (count++ == 0) keepFirst(line, length);
  }

  // Lines dropped since the last word.
  uint64_t pending() const { return count; }

  // When lines were dropped and no word went out in the last minute (nowMs on the monotonic
  // clock), appends the word to line (ended with '\n'), starts counting afresh and returns
  // true; otherwise leaves line alone and returns false.  The first word goes out at once.
  bool takeWordIfDue(const char* module, int64_t nowMs, std::string& line);

  // takeWordIfDue, written to out (e.g. reporterStream(Reporter::Err)).
  bool reportIfDue(const char* module, int64_t nowMs, std::ostream& out);

 private:
  void keepFirst(const char* line, size_t length);

  uint64_t count = 0;          // lines dropped since the last word
  size_t firstLength = 0;      // whole length of the first of them
  size_t shownLength = 0;      // bytes of it kept in shown
  char shown[MaxShownLength];  // the first of them, cut
  bool spoken = false;         // a word went out already, at lastWordMs
  int64_t lastWordMs = 0;
};

// The word itself, ended with '\n': the format above, for a first line already cut.
void appendDroppedLineWord(std::string& line, const char* module, uint64_t count,
                           size_t firstLength, const char* shown, size_t shownLength);
