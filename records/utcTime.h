// UTC calendar arithmetic for the record reader: instants are whole seconds since
// 1970-01-01T00:00:00 UTC, turned into and read from ISO 8601 text without the C library's
// time zone machinery (and without allocation).  Pure functions; nothing is kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "time/TimeStamp.h"

namespace utcTime {

// Seconds since the epoch of a proleptic Gregorian date and time of day; the month and day are
// not range-tested (1-13-01 is the first of January of the next year, like mktime does).
int64_t fromCivil(int64_t year, int64_t month, int64_t day, int64_t hours, int64_t minutes,
                  int64_t seconds);
// The instant of a time stamp, to the nearest second (a record's stamp holds whole seconds).
int64_t fromTimeStamp(const TimeStamp& stamp);

// Writes 'YYYY-MM-DD<separator>hh:mm:ss' into out (at least 32 bytes; a year beyond 9999 or
// before 0 takes more digits or a sign) and returns its length; no NUL is written.
size_t format(int64_t seconds, char separator, char* out);

// Reads the time of --since and --until: an absolute UTC date and time
//   '2005-07-22', '2005-07-22 12:34', '2005-07-22T12:34:56', each optionally ending in 'Z',
// a time that far before now, made of one or more number-unit pairs (s, m, h, d, w)
//   '90s', '15m', '1h', '1h30m', '2d', '1w',
// or 'now'.  False for any other text; seconds is then left alone.
bool parseArgument(const char* text, int64_t now, int64_t& seconds);

}  // namespace utcTime
