// What one log line 'HH:MM:SS.FFF [Priority] text' must become, worked out independently of the
// parser under test: straight from the C library's scan of the line, as the format is defined.
// A scratch module (a temporary directory with one daily file) to parse and poll in, at a fixed
// instant.  It lives for the whole process and removes its directory at exit.
#pragma once

#include <cstddef>
#include <string>

#include "messages/qelMessage.h"
#include "time/TimeStamp.h"

namespace fuzz {

struct ExpectedLine {
  bool parsed = false;
  bool timeKnown = false;  // false when a number has so many digits that the scan's value is
                           // the C library's own business (it overflows)
  unsigned hours = 0, minutes = 0, seconds = 0;
  QELMessage::PriorityStates priority = QELMessage::Unknown;
  std::string text;  // already cut to MaxMessageLength
};

// line: one line without its newline; it ends at its first NUL, as a C text would.
ExpectedLine expectLine(const std::string& line);

// Checks message (null when the parser refused the line) against what line must give in a file
// of the night that starts at midnightMjd.
void requireLineResult(const std::string& line, const QELMessage* message, double midnightMjd);

// The same for the lines of a message poll, which come from one file in the order written:
// a line whose instant lies more than half a day before that of the file's previous dated line
// (previousMjd, or none while NaN) is dated a day later, unless that lies more than an hour
// after nowMjd.  previousMjd moves on to the line's instant.
void requireLineResult(const std::string& line, const QELMessage* message, double midnightMjd,
                       double& previousMjd, double nowMjd);

// The instant a line alone gives in a file of the night that starts at midnightMjd, or NaN when
// it is no log line or its time is not known.
double lineInstant(const std::string& line, double midnightMjd);

// One module, 'mod', whose daily file is that of the night 2005-07-22 (the clock is held at
// 2005-07-23 03:00 UTC).  Also sets the message defaults that every parsed message carries.
class ScratchModule {
 public:
  static ScratchModule& instance();

  const char* basePath() const { return base.c_str(); }
  const char* dailyFile() const { return daily.c_str(); }
  TimeStamp* now() { return &clock; }
  double midnight() const { return 53573.0; }  // 2005-07-22
  // Replaces the daily file with the given content.
  void rewrite(const std::string& content);
  // Appends through a descriptor of its own, as the module would.
  void append(const char* data, size_t size);

 private:
  ScratchModule();
  ~ScratchModule();
  std::string directory, base, daily;
  TimeStamp clock;
};

}  // namespace fuzz
