// One line of a module's daily log file, 'HH:MM:SS.FFF [Priority] text', taken apart where it
// lies: a pure function over [begin, end) that allocates nothing, keeps nothing, and hands out
// spans that point into the caller's line (valid as long as the line is).
#pragma once

#include "time/TimeStamp.h"

struct LogLineFields {
  // The priority word is cut to this many bytes, e.g. '[Info]' -> 'Info'.
  static constexpr int MaxWordLength = 31;

  unsigned hours = 0, minutes = 0, seconds = 0;  // as written; the fraction is dropped
  const char* word = nullptr;  // the priority word, wordLength bytes, not terminated
  int wordLength = 0;
  const char* text = nullptr;     // the message text [text, textEnd): leading blanks dropped,
  const char* textEnd = nullptr;  // ends at the line's end or at a NUL byte, not cut
};

// Reads [begin, end), a line without its newline, as the scan "%u:%u:%u.%u [%s] " would read it,
// e.g. '12:34:56.789 [Info] cleaning up' -> 12, 34, 56, 'Info', 'cleaning up'; then the first
// ']' of the line must be followed by a blank.  The line ends at a NUL byte, as a C text would.
// True with fields set, false (fields unspecified) when the line is not a log line.
bool parseLogLine(const char* begin, const char* end, LogLineFields& fields);

// The instant of a line's time of day in the file of the night whose date night holds: a
// night's file runs from 12:00 UTC of its date to 12:00 UTC of the next day, so a time of day
// before noon was written on the morning after the night's date:
//   '03:00:00.000 ...' in 'ccd.2005-07-22' -> 2005-07-23 03:00:00
TimeStamp logLineStamp(const TimeStamp& night, const LogLineFields& fields);
