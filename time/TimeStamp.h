// One UTC instant held as a Modified Julian Date: days since 1858-11-17T00:00:00 UTC, with the
// time of day as the fraction.  A plain value, copied whole (text buffer included).  The text
// getters write into the stamp's own buffer, although they are const: a stamp must not be
// shared between threads, and a getter's text lasts until the next getter call on it.
#pragma once

#include <ctime>
#include <iosfwd>

#include "qelStd/qelStdLib/QelCString.h"

class TimeStamp {
 public:
  // Now, from the system clock, to the microsecond.
  TimeStamp();
  // 00:00:00 UTC of the date; not validated (31 February is 3 March).
  TimeStamp(unsigned dayOfMonth, unsigned month, unsigned year);
  // The UTC date of base at the given time of day; not normalised (25 hours is 01:00 next day).
  TimeStamp(const TimeStamp& base, unsigned hours, unsigned minutes, unsigned seconds);
  // Parses '2005-07-22T12:34:56.789', '2005-07-22', or either after a prefix that ends at the
  // first '.'; a failure is reported through the error module and leaves status 1.
  explicit TimeStamp(const char* text);

  static int mjdToTm(double mjd, tm& brokenDown, double& seconds);
  static int tmToMjd(const tm& brokenDown, double seconds, double& mjd);

  int getTmTime(tm& brokenDown, double& seconds) const;
  int day() const;   // day of the year, 1..366
  int hour() const;  // 0..23
  int year() const;  // the full year
  double julian() const;
  int compareTo(const TimeStamp* other) const;
  // Formats with a strftime-style pattern in the classic locale, e.g. "%Y-%m-%d".
  QelCString asString(const char* format) const;

  const char* getTimeStamp() const;  // '2005-07-22T12:34:56.789'
  const char* getDate() const;       // '2005-07-22'
  const char* getNight() const;      // the date 12 hours earlier: changes at 12:00 UTC
  const char* getTime() const;       // '12:34:56.789'

  TimeStamp operator--(int);  // returns the old value, then moves one day back

  double mjd;
  mutable char textBuffer[80];  // text of the last getter call, NUL-terminated
  int status;                   // 0 = valid; 1 after a failed parse
};

int operator!=(const TimeStamp& a, const TimeStamp& b);
// Writes '07/22/05 12:34:56' and ignores any field width set on the stream.
std::ostream& operator<<(std::ostream& os, const TimeStamp& stamp);
