/*
 * Formats the word on a module's dropped lines and decides when it is due. The count and the kept
 * first line build up between words, and takeWordIfDue uses them up, while reportIfDue adds only
 * the writing and flushing.
 */
#include "driver/droppedLines.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "driver/statusLine.h"

void appendDroppedLineWord(std::string& line, const char* module, uint64_t count,
                           size_t firstLength, const char* shown, size_t shownLength) {
  char numbers[64];
  line += "dropped: module=";
  appendStatusValue(line, module);
  int n = snprintf(numbers, sizeof numbers, " lines=%" PRIu64 " first_bytes=%zu first=", count,
                   firstLength);
  line.append(numbers, size_t(n));
  appendStatusValue(line, shown, shownLength);
  line += '\n';
}

void DroppedLineWord::keepFirst(const char* line, size_t length) {
  firstLength = length;
  shownLength = utf8CutLength(line, length, MaxShownLength);
  memcpy(shown, line, shownLength);
}

bool DroppedLineWord::takeWordIfDue(const char* module, int64_t nowMs, std::string& line) {
  if (count == 0) return false;
  // spoken is needed because lastWordMs starts at 0: with a clock at 5000 ms, 5000 - 0 is below
  // 60000 and would hold back the very first word.
  if (spoken && nowMs - lastWordMs < IntervalMs) return false;
  appendDroppedLineWord(line, module, count, firstLength, shown, shownLength);
  // Back at 0, the count makes the next dropped line the new first one.
  count = 0;
  spoken = true;
  lastWordMs = nowMs;
  return true;
}

bool DroppedLineWord::reportIfDue(const char* module, int64_t nowMs, std::ostream& out) {
  std::string line;
  if (!takeWordIfDue(module, nowMs, line)) return false;
  out << line << std::flush;
  return true;
}
