// The night, said once: an observing night runs from noon UTC of its date to noon UTC of the
// next day, and is named by the date it begins on, as the modules name their daily files.  So
// the night of an instant is the date twelve hours before it, and a time of day read on a
// night's date is on the next day when it comes before noon.  Given for both ways this system
// holds an instant: a TimeStamp's Modified Julian Date (days) and seconds since the epoch (the
// records' reader).  Pure functions; nothing is kept.
#pragma once

#include <stdint.h>

#include <cmath>

struct Night {
  static constexpr unsigned StartHour = 12;  // a night begins at this hour of its date, UTC
  static constexpr int64_t DaySeconds = 24 * 3600;
  static constexpr int64_t StartSeconds = int64_t(StartHour) * 3600;
  static constexpr double StartDays = double(StartSeconds) / double(DaySeconds);  // exactly 0.5

  // The MJD twelve hours before the instant instantMjd: its date is the night's.
  static constexpr double dateMjd(double instantMjd) { return instantMjd - StartDays; }

  // The night whose date is at dateMjd (at any time of that date) as a day number, the MJD of
  // its date's midnight: later nights have larger numbers.
  static long number(double dateMjd) { return static_cast<long>(std::floor(dateMjd)); }

  // The midnight (seconds since the epoch) that begins the date of the night under way at the
  // instant (seconds since the epoch).
  static constexpr int64_t dateOf(int64_t instant) {
    const int64_t shifted = instant - StartSeconds;
    const int64_t intoDay = shifted % DaySeconds;
    return shifted - (intoDay < 0 ? intoDay + DaySeconds : intoDay);
  }

  // The first and the last second of the night whose date begins at the midnight dateStart.
  static constexpr int64_t firstSecond(int64_t dateStart) { return dateStart + StartSeconds; }
  static constexpr int64_t lastSecond(int64_t dateStart) {
    return firstSecond(dateStart) + DaySeconds - 1;
  }

  // The hours that take a time of day (secondOfDay, from midnight) read on a night's date to
  // the day it lies on: 24 before the night's start (the morning after), else none.
  static constexpr unsigned hoursAfterDate(unsigned secondOfDay) {
    return secondOfDay < unsigned(StartSeconds) ? 24u : 0u;
  }
};
