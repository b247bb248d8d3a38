// The levels that --priority takes, on the one scale the filter compares: the records' own
// priorities, QELMessage::PriorityStates from 0 (Emergency) to 9 (Unknown).  Syslog's
// severities 0 (emerg) to 7 (debug) are the same numbers, as tmsTest sends them
// (QELMessage::priorityToSyslogLevel); Heartbeat (8) and Unknown (9) go to syslog at debug, but
// a record's own word tells them apart, so they rank below Debug here.
//   'err' = 'error' = 'Error' = '3';  'warn' = 'warning' = '4';  'heartbeat' = '8'
// Pure functions; nothing is kept.
#pragma once

#include "messages/qelMessage.h"

// The levels shown: from the most severe to the most lenient, both included.
struct PriorityRange {
  QELMessage::PriorityStates mostSevere = QELMessage::Emergency;
  QELMessage::PriorityStates mostLenient = QELMessage::Unknown;
};

// One level, in any case: a record's priority word ('Error', 'heartbeat', 'unknown'), syslog's
// name of a severity (emerg, alert, crit, err, warning, notice, info, debug, and the aliases
// panic, error, warn), or a number 0..9.  False for anything else; level is then left alone.
bool parsePriorityLevel(const char* text, QELMessage::PriorityStates& level);

// What --priority takes: a level, meaning it and every more severe one ('warning' is 0..4), or
// a range FROM..TO of two levels, both included and in either order ('err..notice' and
// 'notice..err' are 3..5).  False for anything else; range is then left alone.
bool parsePriorityRange(const char* text, PriorityRange& range);
