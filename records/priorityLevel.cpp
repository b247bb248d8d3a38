#include "records/priorityLevel.h"

#include <string.h>
#include <strings.h>

namespace {

// Syslog's names of its severities that are not also a record's priority word ('alert',
// 'error', 'warning', 'notice', 'info' and 'debug' are both, with the same number).
struct SyslogName {
  const char* name;
  QELMessage::PriorityStates level;
};
const SyslogName SyslogNames[] = {
    {"emerg", QELMessage::Emergency}, {"panic", QELMessage::Emergency},
    {"crit", QELMessage::Critical},   {"err", QELMessage::Error},
    {"warn", QELMessage::Warning},
};

// The longest level a text may name: 'emergency', 'heartbeat'.
const size_t LongestLevel = 9;

}  // namespace

bool parsePriorityLevel(const char* text, QELMessage::PriorityStates& level) {
  if (text[0] >= '0' && text[0] <= '9' && text[1] == '\0') {
    level = static_cast<QELMessage::PriorityStates>(text[0] - '0');
    return true;
  }
  if (strlen(text) > LongestLevel) return false;
  for (const SyslogName& name : SyslogNames) {
    if (strcasecmp(text, name.name) == 0) {
      level = name.level;
      return true;
    }
  }
  // Every other word means Unknown to the receiver; only 'unknown' itself names that level.
  const QELMessage::PriorityStates parsed = QELMessage::stringToPriority(text);
  if (parsed == QELMessage::Unknown && strcasecmp(text, "unknown") != 0) return false;
  level = parsed;
  return true;
}

bool parsePriorityRange(const char* text, PriorityRange& range) {
  const char* dots = strstr(text, "..");
  if (dots == nullptr) {
    QELMessage::PriorityStates level;
    if (!parsePriorityLevel(text, level)) return false;
    range.mostSevere = QELMessage::Emergency;
    range.mostLenient = level;
    return true;
  }
  const size_t fromLength = static_cast<size_t>(dots - text);
  if (fromLength > LongestLevel) return false;
  char from[LongestLevel + 1];
  memcpy(from, text, fromLength);
  from[fromLength] = '\0';
  QELMessage::PriorityStates first, second;
  if (!parsePriorityLevel(from, first) || !parsePriorityLevel(dots + 2, second)) return false;
  range.mostSevere = first < second ? first : second;
  range.mostLenient = first < second ? second : first;
  return true;
}
