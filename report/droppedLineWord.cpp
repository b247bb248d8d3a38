/*
 * Turns a module's dropped lines into one status line when its gate allows, then empties the count
 * so the next word starts afresh.
 */
#include "report/droppedLineWord.h"

#include <inttypes.h>
#include <stdio.h>

#include "report/statusLine.h"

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

bool DroppedLineWord::takeWordIfDue(const char* module, DroppedLines& dropped, int64_t nowMs,
                                    std::string& line) {
  // Pending is tested first: with nothing dropped, the gate is not asked and the interval is not
  // used up.
  if (dropped.pending() == 0 || !gate.takeIfDue(nowMs)) return false;
  appendDroppedLineWord(line, module, dropped.pending(), dropped.firstLength(), dropped.shown(),
                        dropped.shownLength());
  // Last, because the word above is built from what dropped still holds.
  dropped.take();
  return true;
}
