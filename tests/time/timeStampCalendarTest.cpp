// The time stamp as a value: construction, the MJD <-> calendar conversions and their edges
// (400-year cycles before -4712, the minute rollover, instants before 1970 and after 2038),
// the calendar queries, comparison, the one-day step back and pattern formatting.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "time/TimeStamp.h"

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date, counted by 400-year eras: an
// independent reference for the day count of tmToMjd.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

tm fields(int64_t year, int month, int day, int hour = 0, int minute = 0) {
  tm t{};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

double mjdOf(int64_t year, int month, int day, int hour = 0, int minute = 0, double seconds = 0.0) {
  double mjd = 0.0;
  EXPECT_EQ(0, TimeStamp::tmToMjd(fields(year, month, day, hour, minute), seconds, mjd));
  return mjd;
}

TimeStamp stampAt(int64_t year, int month, int day, int hour, int minute, double seconds) {
  TimeStamp stamp(1, 1, 2000);
  stamp.mjd = mjdOf(year, month, day, hour, minute, seconds);
  return stamp;
}

std::string text(const QelCString& s) { return std::string(s.data(), s.length()); }

// The broken-down fields as one readable line, weekday and day of the year included.
std::string describe(const tm& t) {
  char out[96];
  std::snprintf(out, sizeof out, "%d-%02d-%02d %02d:%02d:%02d wday %d yday %d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
  return out;
}

tm brokenDownOf(double mjd, double& seconds) {
  tm t{};
  EXPECT_EQ(0, TimeStamp::mjdToTm(mjd, t, seconds));
  return t;
}

struct DateCase {
  unsigned day, month, year;
  double mjd;
  int dayOfYear;
};

TEST(TimeStampCalendar, DatesGiveTheirModifiedJulianDay) {
  const DateCase cases[] = {
      {17, 11, 1858, 0.0, 321},     {1, 1, 1970, 40587.0, 1},     {29, 2, 2000, 51603.0, 60},
      {1, 3, 2000, 51604.0, 61},    {22, 7, 2005, 53573.0, 203},  {31, 2, 2005, 53432.0, 62},
      {3, 3, 2005, 53432.0, 62},    {31, 12, 2004, 53370.0, 366}, {1, 1, 2005, 53371.0, 1},
      {31, 12, 2005, 53735.0, 365},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    TimeStamp stamp(c.day, c.month, c.year);
    EXPECT_EQ(0, stamp.status);
    EXPECT_EQ(c.mjd, stamp.mjd);
    EXPECT_EQ(c.dayOfYear, stamp.day());
    EXPECT_EQ(0, stamp.hour());
    EXPECT_EQ(c.mjd + 2400000.5, stamp.julian());
  }
}

TEST(TimeStampCalendar, JulyTheTwentySecondOf2005) {
  TimeStamp stamp(22, 7, 2005);
  EXPECT_EQ(2005, stamp.year());
  EXPECT_EQ(2453573.5, stamp.julian());
  EXPECT_EQ("2005-07-22", text(stamp.asString("%Y-%m-%d")));
}

struct EarlyYearCase {
  int64_t year;
  int month, day;
  double mjd;
};

// Years at and before -4712 are moved up by whole 400-year cycles; the day count must run on
// without a break across that boundary.
TEST(TimeStampCalendar, YearsAtAndBeforeMinus4712) {
  const EarlyYearCase cases[] = {
      {-4712, 1, 1, -2399963.0}, {-4711, 1, 1, -2399597.0},   {-5112, 1, 1, -2546060.0},
      {-5111, 1, 1, -2545694.0}, {-4713, 11, 24, -2400001.0},
  };
  for (const EarlyYearCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.year));
    EXPECT_EQ(c.mjd, mjdOf(c.year, c.month, c.day));
  }
  EXPECT_EQ(366.0, mjdOf(-4711, 1, 1) - mjdOf(-4712, 1, 1));
  EXPECT_EQ(366.0, mjdOf(-5111, 1, 1) - mjdOf(-5112, 1, 1));
  EXPECT_EQ(1.0, mjdOf(-4712, 1, 1) - mjdOf(-4713, 12, 31));

  TimeStamp noon(1, 1, 2000);
  noon.mjd = mjdOf(-4713, 11, 24, 12);
  EXPECT_EQ(0.0, noon.julian());
}

// A received record may name any unsigned numbers: the date constructor takes them without an
// overflow, and a year just past what an int holds is still the year it names (a year has
// 365 or 366 days; 2147483648 is a leap year, 2147483647 is not).
TEST(TimeStampCalendar, DateNumbersBeyondWhatAnIntHolds) {
  const TimeStamp lastIntYear(1, 1, 2147483647u);
  const TimeStamp nextYear(1, 1, 2147483648u);
  const TimeStamp yearAfter(1, 1, 2147483649u);
  EXPECT_EQ(365.0, nextYear.mjd - lastIntYear.mjd);
  EXPECT_EQ(366.0, yearAfter.mjd - nextYear.mjd);
  const TimeStamp monthBeyond(1, 2147483648u, 2005);
  EXPECT_EQ(0, monthBeyond.status);
  const TimeStamp everythingLargest(4294967295u, 4294967295u, 4294967295u);
  EXPECT_EQ(0, everythingLargest.status);
}

// Every day of the years around the cycle boundary and around today, and the first and last
// of each month every 97 years from -1000000 to 1000000, against the era count above.
TEST(TimeStampCalendar, DayCountAgreesWithTheProlepticGregorianCalendar) {
  auto check = [](int64_t y, int m, int d) {
    const double expected = static_cast<double>(daysFromCivil(y, m, d) + 40587);
    const double mjd = mjdOf(y, m, d);
    if (mjd != expected) {
      ADD_FAILURE() << y << "-" << m << "-" << d << ": " << mjd << " instead of " << expected;
      return false;
    }
    return true;
  };
  const int monthLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  auto isLeap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  for (int64_t first : {int64_t{-5300}, int64_t{1599}}) {
    for (int64_t y = first; y < first + 1000; ++y) {
      for (int m = 1; m <= 12; ++m) {
        const int last = monthLength[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
        for (int d = 1; d <= last; ++d) {
          if (!check(y, m, d)) return;
        }
      }
    }
  }
  for (int64_t y = -1000000; y <= 1000000; y += 97) {
    for (int m = 1; m <= 12; ++m) {
      const int last = monthLength[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
      if (!check(y, m, 1) || !check(y, m, last)) return;
    }
  }
}

struct InstantCase {
  int64_t year;
  int month, day, hour, minute;
  double seconds;
};

// The breakdown of an instant must be the system's own breakdown of the same second count,
// weekday and day of the year included, on both sides of 1970 and past 2038; the seconds come
// back with their fraction.
TEST(TimeStampCalendar, BreakdownMatchesTheSystemOnBothSidesOfTheEpochAndPast2038) {
  const InstantCase cases[] = {
      {2005, 7, 22, 12, 34, 56.789}, {2040, 2, 29, 13, 45, 30.25}, {2038, 1, 19, 3, 14, 8.5},
      {2106, 2, 7, 6, 28, 16.0},     {1960, 6, 15, 8, 7, 6.5},     {1969, 12, 31, 23, 59, 59.25},
      {1901, 12, 13, 20, 45, 51.0},  {1858, 11, 17, 0, 0, 0.0},    {1600, 3, 1, 0, 0, 0.125},
      {1970, 1, 1, 0, 0, 0.0},       {9999, 12, 31, 23, 59, 59.5},
  };
  for (const InstantCase& c : cases) {
    const int64_t whole = static_cast<int64_t>(std::floor(c.seconds));
    const time_t clock = static_cast<time_t>(daysFromCivil(c.year, c.month, c.day) * 86400 +
                                             c.hour * 3600 + c.minute * 60 + whole);
    tm expected{};
    ASSERT_NE(nullptr, gmtime_r(&clock, &expected));
    SCOPED_TRACE(describe(expected));

    const double mjd = mjdOf(c.year, c.month, c.day, c.hour, c.minute, c.seconds);
    double seconds = -1.0;
    const tm actual = brokenDownOf(mjd, seconds);
    EXPECT_EQ(describe(expected), describe(actual));
    // What one step of the double is worth in seconds: a microsecond now, far more in 9999.
    const double resolution = (std::nextafter(mjd, HUGE_VAL) - mjd) * 86400.0;
    EXPECT_NEAR(c.seconds, seconds, 2.0 * resolution);
  }
}

// Time stamps built from whole seconds, as every log line's stamp is, must break down to
// exactly those seconds: every second of one day, in 2005, before 1970 and in 2040.
TEST(TimeStampCalendar, WholeSecondsOfADayBreakDownToThemselves) {
  for (const TimeStamp& date :
       {TimeStamp(22, 7, 2005), TimeStamp(15, 6, 1960), TimeStamp(29, 2, 2040)}) {
    tm day{};
    double ignored;
    date.getTmTime(day, ignored);
    SCOPED_TRACE(describe(day));
    for (unsigned s = 0; s < 86400; ++s) {
      TimeStamp stamp(date, s / 3600, s / 60 % 60, s % 60);
      tm t{};
      double seconds = -1.0;
      stamp.getTmTime(t, seconds);
      const int got = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
      if (got != static_cast<int>(s) || t.tm_mday != day.tm_mday ||
          std::fabs(seconds - s % 60) > 1e-6) {
        ADD_FAILURE() << "second " << s << " of the day broke down to " << describe(t)
                      << " with seconds " << seconds;
        break;
      }
    }
  }
}

struct RolloverCase {
  InstantCase at;
  const char* brokenDown;  // YYYY-MM-DD HH:MM:SS
  double seconds;
  int dayOfYear;
};

// Cut, not rounded, except in the last half millisecond of a minute.
TEST(TimeStampCalendar, SecondsAreCutAndTheMinuteRollsOverInItsLastHalfMillisecond) {
  const RolloverCase cases[] = {
      {{2005, 7, 22, 23, 59, 59.9996}, "2005-07-23 00:00:00", 0.0, 204},
      {{2005, 7, 22, 23, 59, 59.9994}, "2005-07-22 23:59:59", 59.9994, 203},
      {{2005, 7, 22, 12, 34, 56.9}, "2005-07-22 12:34:56", 56.9, 203},
      {{2005, 7, 22, 12, 34, 56.9996}, "2005-07-22 12:34:56", 56.9996, 203},
      {{2005, 12, 31, 23, 59, 59.9996}, "2006-01-01 00:00:00", 0.0, 1},
      {{1960, 6, 15, 12, 34, 56.9}, "1960-06-15 12:34:56", 56.9, 167},
      {{1969, 12, 31, 23, 59, 59.9996}, "1970-01-01 00:00:00", 0.0, 1},
      {{1969, 12, 31, 23, 59, 59.9994}, "1969-12-31 23:59:59", 59.9994, 365},
      {{1969, 12, 31, 23, 59, 0.0004}, "1969-12-31 23:59:00", 0.0004, 365},
  };
  for (const RolloverCase& c : cases) {
    SCOPED_TRACE(c.brokenDown);
    const TimeStamp stamp =
        stampAt(c.at.year, c.at.month, c.at.day, c.at.hour, c.at.minute, c.at.seconds);
    tm t{};
    double seconds = -1.0;
    EXPECT_EQ(0, stamp.getTmTime(t, seconds));
    char shown[64];
    std::snprintf(shown, sizeof shown, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    EXPECT_STREQ(c.brokenDown, shown);
    EXPECT_NEAR(c.seconds, seconds, 1e-6);
    EXPECT_LE(0.0, seconds);
    EXPECT_GT(60.0, seconds);
    EXPECT_EQ(c.dayOfYear, stamp.day());
    EXPECT_EQ(std::string(c.brokenDown + 17, 2), text(stamp.asString("%S")));
  }
}

TEST(TimeStampCalendar, TimeOfDayOnTheDateOfTheBase) {
  const TimeStamp date(22, 7, 2005);
  const TimeStamp evening(date, 18, 0, 0);
  EXPECT_EQ(53573.75, evening.mjd);

  const TimeStamp stamp(evening, 12, 34, 56);
  EXPECT_EQ(0, stamp.status);
  EXPECT_EQ(53573.0 + 45296.0 / 86400.0, stamp.mjd);
  EXPECT_EQ("22/07/2005 12:34:56", text(stamp.asString("%d/%m/%Y %H:%M:%S")));

  EXPECT_EQ("23/07/2005 01:00:00",
            text(TimeStamp(evening, 25, 0, 0).asString("%d/%m/%Y %H:%M:%S")));
  EXPECT_EQ("22/07/2005 01:03:03", text(TimeStamp(date, 0, 62, 63).asString("%d/%m/%Y %H:%M:%S")));

  // Only the base's date is taken over, not its time of day or its status.
  TimeStamp failed(22, 7, 2005);
  failed.mjd = 53573.99;
  failed.status = 1;
  const TimeStamp fromFailed(failed, 1, 0, 0);
  EXPECT_EQ(0, fromFailed.status);
  EXPECT_EQ(53573.0 + 1.0 / 24.0, fromFailed.mjd);

  // Midnight before 1970 starts the base's own date, not the next one.
  const TimeStamp sixties(TimeStamp(15, 6, 1960), 18, 0, 0);
  EXPECT_EQ("15/06/1960 06:30:00",
            text(TimeStamp(sixties, 6, 30, 0).asString("%d/%m/%Y %H:%M:%S")));
}

TEST(TimeStampCalendar, ClockReadingLiesBetweenTwoReadingsAroundIt) {
  timeval before, after;
  gettimeofday(&before, nullptr);
  const TimeStamp now;
  gettimeofday(&after, nullptr);
  EXPECT_EQ(0, now.status);
  const double since1970 = (now.mjd - 40587.0) * 86400.0;
  const double microsecond = 1e-6;
  EXPECT_LE(before.tv_sec + before.tv_usec * microsecond - microsecond, since1970);
  EXPECT_GE(after.tv_sec + after.tv_usec * microsecond + microsecond, since1970);
}

TEST(TimeStampCalendar, CompareToOrdersByInstant) {
  TimeStamp early(22, 7, 2005), late(23, 7, 2005), same(22, 7, 2005), notANumber(1, 1, 2000);
  notANumber.mjd = std::nan("");
  EXPECT_EQ(-1, early.compareTo(&late));
  EXPECT_EQ(1, late.compareTo(&early));
  EXPECT_EQ(0, early.compareTo(&same));
  const TimeStamp oneSecond(early, 0, 0, 1), twoSeconds(early, 0, 0, 2);
  EXPECT_EQ(-1, oneSecond.compareTo(&twoSeconds));
  EXPECT_EQ(1, twoSeconds.compareTo(&oneSecond));
  EXPECT_EQ(0, early.compareTo(&notANumber));
  EXPECT_EQ(0, notANumber.compareTo(&early));
}

TEST(TimeStampCalendar, InequalityLooksAtInstantAndStatusOnly) {
  TimeStamp a(22, 7, 2005), b(22, 7, 2005);
  a.getDate();
  b.getTime();
  ASSERT_STRNE(a.textBuffer, b.textBuffer);
  EXPECT_EQ(0, a != b);

  b.status = 1;
  EXPECT_EQ(1, a != b);

  TimeStamp c(23, 7, 2005);
  EXPECT_EQ(1, a != c);
  EXPECT_EQ(1, TimeStamp(a, 0, 0, 1) != a);
}

TEST(TimeStampCalendar, PostfixDecrementReturnsTheOldValueAndStepsOneDayBack) {
  TimeStamp stamp(1, 3, 2005);
  stamp.getDate();
  const TimeStamp old = stamp--;
  EXPECT_EQ(53430.0, old.mjd);
  EXPECT_STREQ("2005-03-01", old.textBuffer);
  EXPECT_EQ(0, old.status);
  EXPECT_EQ(53429.0, stamp.mjd);
  EXPECT_STREQ("2005-02-28", stamp.getDate());

  TimeStamp leap(1, 3, 2000);
  leap--;
  EXPECT_STREQ("2000-02-29", leap.getDate());
}

struct PatternCase {
  const char* pattern;
  const char* expected;
};

TEST(TimeStampCalendar, AsStringFormatsInTheClassicLocale) {
  const TimeStamp stamp = stampAt(2005, 7, 22, 9, 5, 7.75);
  const PatternCase cases[] = {
      {"%Y-%m-%d", "2005-07-22"},
      {"%d/%m/%Y %H:%M:%S", "22/07/2005 09:05:07"},
      {"%m/%d/%y %H:%M:%S", "07/22/05 09:05:07"},
      {"%A %B %j %p", "Friday July 203 AM"},
      {"%a %b %e", "Fri Jul 22"},
      {"log of %d.%m. 100%%", "log of 22.07. 100%"},
      {"no conversion at all", "no conversion at all"},
      {"", ""},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.expected, text(stamp.asString(c.pattern)));
  }
}

// The reused output buffer must grow for long texts and never show an earlier call's text.
TEST(TimeStampCalendar, AsStringKeepsNoTraceOfEarlierCalls) {
  const TimeStamp stamp = stampAt(2040, 2, 29, 13, 45, 30.25);
  std::string pattern, expected;
  for (int i = 0; i < 40; ++i) {
    pattern += "[%Y-%m-%dT%H:%M:%S] ";
    expected += "[2040-02-29T13:45:30] ";
  }
  EXPECT_EQ(expected, text(stamp.asString(pattern.c_str())));
  EXPECT_EQ("29", text(stamp.asString("%d")));
  EXPECT_EQ(expected, text(stamp.asString(pattern.c_str())));
  EXPECT_EQ("1960-06-15", text(stampAt(1960, 6, 15, 8, 7, 6.5).asString("%Y-%m-%d")));
}

// Far outside what a tm can hold the breakdown is all zero rather than stale or undefined.
TEST(TimeStampCalendar, InstantsNoBreakdownCanHoldGiveAZeroBreakdown) {
  for (double mjd : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, 4e12}) {
    SCOPED_TRACE(mjd);
    tm t{};
    t.tm_year = 77;
    t.tm_mday = 9;
    double seconds = -1.0;
    EXPECT_EQ(0, TimeStamp::mjdToTm(mjd, t, seconds));
    EXPECT_EQ(0, t.tm_year);
    EXPECT_EQ(0, t.tm_mday);
    EXPECT_EQ(0.0, seconds);
  }
}

}  // namespace
