// TimeStamp's calendar: a UTC date and time of day to a Modified Julian Date and back, the
// arithmetic every getter and constructor of a stamp rests on (see TimeStamp.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "time/TimeStamp.h"

namespace {

const double UnixEpochMjd = 40587.0;  // MJD of 1970-01-01T00:00:00 UTC
const double SecondsPerDay = 86400.0;
const double SecondNoise = 1.0e-5;         // see mjdToTm
const double LargestSecondCount = 9.0e18;  // still fits a 64-bit time_t

// Integer division rounded toward minus infinity, for second counts before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// The day count is the Gregorian day number of a March-based year (Y counts from March, so
// that the leap day ends the year), shifted so that J - 2400000 is the MJD.  Years at or
// before -4712 are first moved up by whole 400-year cycles of 146097 days.  The arithmetic is
// 64-bit so that no field value, however wild, can overflow; within the 32-bit range it gives
// the same truncating quotients.  Worked values: 1858-11-17 -> 0, 1970-01-01 -> 40587,
// 2005-07-22 -> 53573.
int TimeStamp::tmToMjd(const tm& brokenDown, double seconds, double& mjd) {
  int64_t y = static_cast<int64_t>(brokenDown.tm_year) + 1900;
  int64_t offset = 0;
  if (y <= -4712) {
    const int64_t cycles = 1 + (-4712 - y) / 400;
    y += 400 * cycles;
    offset = -146097 * cycles;
  }
  const int64_t month = brokenDown.tm_mon;
  const int64_t marchYear = y - (11 - month) / 10;
  const int64_t t1 = (1461 * marchYear + 6884232) / 4;
  const int64_t t2 = (306 * ((month + 10) % 12) + 5) / 10;
  const int64_t t3 = (3 * ((marchYear + 4900) / 100)) / 4;
  const int64_t julianDay = t1 + t2 - t3 + brokenDown.tm_mday + offset + 96;

  // J - 2400000 is the MJD of the date's midnight.  The time of day is added to that small
  // number, not to J: near J (about 2.45 million) a double resolves only 40 us, enough to
  // put half of all whole-second times of day just below their second.  The seconds field of
  // brokenDown does not count; `seconds` carries the seconds.
  const double secondsOfDay = 3600.0 * brokenDown.tm_hour + 60.0 * brokenDown.tm_min + seconds;
  mjd = static_cast<double>(julianDay - 2400000) + secondsOfDay / SecondsPerDay;
  return 0;
}

// An MJD double carries the time of day only to about a microsecond (0.6 us in 2005, 1.3 us
// after 2038), and a product that should be a whole second often lands just below it: cut
// as it is, 12:00:01 would show as 12:00:00.  So an instant within that noise of the next
// whole second (10 us, or four steps of the double far from 1858) counts as that second.
// Otherwise the whole seconds are cut toward minus infinity (12:34:56.9 stays in second 56,
// also before 1970), and an instant less than half a millisecond before the next minute is
// taken as that minute: 23:59:59.9996 -> 00:00:00 of the next day with 0 seconds, while
// 23:59:59.9994 stays.  An instant no tm can hold gives an all-zero breakdown and 0 seconds.
int TimeStamp::mjdToTm(double mjd, tm& brokenDown, double& seconds) {
  const double t = (mjd - UnixEpochMjd) * SecondsPerDay;
  if (!std::isfinite(t) || std::fabs(t) >= LargestSecondCount) {
    brokenDown = tm{};
    seconds = 0.0;
    return 0;
  }
  const double step = std::nextafter(std::fabs(mjd), HUGE_VAL) - std::fabs(mjd);
  const double noise = std::max(SecondNoise, 4.0 * step * SecondsPerDay);
  double wholeSeconds = std::floor(t);
  if (wholeSeconds + 1.0 - t < noise) wholeSeconds += 1.0;
  int64_t whole = static_cast<int64_t>(wholeSeconds);
  double s =
      static_cast<double>(whole - 60 * floorDiv(whole, 60)) + std::max(0.0, t - wholeSeconds);
  if (std::fabs(60.0 - s) < 0.0005) {
    whole += 1;
    s = 0.0;
  }
  const time_t clock = static_cast<time_t>(whole);
  if (gmtime_r(&clock, &brokenDown) == nullptr) {
    brokenDown = tm{};
    s = 0.0;
  }
  seconds = s;
  return 0;
}
