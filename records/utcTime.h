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

// What a --since or --until text was found to be.
enum Reading {
  Read,        // one of the forms below: seconds holds its instant
  NotATime,    // none of the forms below
  NoSuchTime,  // the form of a date or a time of day that does not exist: 2005-02-30, 25:00
};

// Reads the time of --since and --until.  Every form is in UTC, as the records' times are;
// now is the instant the relative forms count from.
//   a date          '2005-07-22' (its 00:00:00), '2005-07-22 12:34', '2005-07-22T12:34:56'
//   a day           'today', 'yesterday', 'tomorrow' (its 00:00:00), 'yesterday 12:00'
//   a time of day   '12:34', '9:05:30' (today's)
//   now             'now'
//   before now      '90s', '1h30m', '2 days ago', '1h 30min ago', '-15m' (a span alone too)
//   after now       '+1h', '+2 days'
// A date or time of day may end in 'Z' or ' UTC'.  The units of a span: s, sec, second(s);
// m, min, minute(s); h, hr, hour(s); d, day(s); w, week(s).  seconds is changed only when Read.
Reading parseArgument(const char* text, int64_t now, int64_t& seconds);

}  // namespace utcTime
