// The reader's calendar: record stamps to seconds and back to ISO 8601, and the times that
// --since and --until take.
#include <gtest/gtest.h>

#include <string>

#include "records/utcTime.h"
#include "time/TimeStamp.h"

namespace {

std::string formatted(int64_t seconds, char separator = 'T') {
  char text[40];
  return std::string(text, utcTime::format(seconds, separator, text));
}

TEST(UtcTime, CalendarRoundTripsAgainstTheCLibrary) {
  // Every 9973 hours from 1601 to 2400: leap years, century rules, before and after the epoch.
  for (int64_t seconds = -11644473600LL; seconds < 13569465600LL; seconds += 9973 * 3600 + 17) {
    const time_t asTime = static_cast<time_t>(seconds);
    tm broken;
    ASSERT_NE(nullptr, gmtime_r(&asTime, &broken));
    char expected[40];
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &broken);
    ASSERT_EQ(expected, formatted(seconds)) << seconds;
    ASSERT_EQ(seconds, utcTime::fromCivil(broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                                          broken.tm_hour, broken.tm_min, broken.tm_sec));
  }
}

TEST(UtcTime, RecordStampsBecomeWholeSeconds) {
  struct Case {
    unsigned day, month, year, hours, minutes, seconds;
    const char* iso;
  };
  const Case cases[] = {
      {22, 7, 2005, 12, 34, 56, "2005-07-22T12:34:56"},
      {1, 1, 1970, 0, 0, 0, "1970-01-01T00:00:00"},
      {31, 12, 1969, 23, 59, 59, "1969-12-31T23:59:59"},
      {29, 2, 2024, 23, 59, 59, "2024-02-29T23:59:59"},
      {31, 2, 2005, 0, 0, 1, "2005-03-03T00:00:01"},    // not validated: carried over
      {22, 7, 2005, 25, 0, 0, "2005-07-23T01:00:00"},    // not normalised: the next day
      {1, 1, 12000, 0, 0, 0, "12000-01-01T00:00:00"},    // years past 9999 in full
  };
  for (const Case& c : cases) {
    const TimeStamp date(c.day, c.month, c.year);
    const TimeStamp stamp(date, c.hours, c.minutes, c.seconds);
    EXPECT_EQ(c.iso, formatted(utcTime::fromTimeStamp(stamp))) << c.iso;
  }
  EXPECT_EQ("2005-07-22 12:34:56", formatted(1122035696, ' '));
}

// Every form, against a fixed now: absolute dates and times, days and times of day counted from
// now's UTC date, spans before and after now; each alone, with its zone, and misspelt.
TEST(UtcTime, ArgumentsOfSinceAndUntil) {
  const int64_t now = 1122035696;       // 2005-07-22T12:34:56Z, a Friday
  const int64_t midnight = 1121990400;  // 2005-07-22T00:00:00Z
  const int64_t day = 86400;
  const utcTime::Reading Read = utcTime::Read, NotATime = utcTime::NotATime,
                         NoSuchTime = utcTime::NoSuchTime;
  struct Case {
    const char* text;
    utcTime::Reading reading;
    int64_t seconds;
  };
  const Case cases[] = {
      // Absolute.
      {"2005-07-22", Read, midnight},
      {"2005-07-22 12:34", Read, 1122035640},
      {"2005-07-22T12:34:56", Read, now},
      {"2005-07-22T12:34:56Z", Read, now},
      {"2005-07-22 12:34:56Z", Read, now},
      {"2005-07-22 12:34:56 UTC", Read, now},
      {"2005-07-22Z", Read, midnight},
      {"2005-07-22 9:05", Read, midnight + 9 * 3600 + 5 * 60},
      {"2004-02-29", Read, 1078012800},  // a leap year
      {"2000-02-29", Read, 951782400},   // a fourth century
      {"2005-12-31 23:59:59", Read, 1136073599},
      // Dates and times that do not exist.
      {"2005-02-29", NoSuchTime, 0},
      {"1900-02-29", NoSuchTime, 0},  // a century that is no leap year
      {"2005-02-30", NoSuchTime, 0},
      {"2005-04-31", NoSuchTime, 0},
      {"2005-13-01", NoSuchTime, 0},
      {"2005-00-10", NoSuchTime, 0},
      {"2005-07-00", NoSuchTime, 0},
      {"2005-07-32", NoSuchTime, 0},
      {"2005-07-22 24:00", NoSuchTime, 0},
      {"2005-07-22 25:00", NoSuchTime, 0},
      {"2005-07-22 12:60", NoSuchTime, 0},
      {"2005-07-22 12:00:60", NoSuchTime, 0},
      {"25:00", NoSuchTime, 0},
      {"yesterday 23:61", NoSuchTime, 0},
      // Days and times of day, counted from now's UTC date.
      {"today", Read, midnight},
      {"yesterday", Read, midnight - day},
      {"tomorrow", Read, midnight + day},
      {"yesterday 12:00", Read, midnight - day + 12 * 3600},
      {"today 08:15:30", Read, midnight + 8 * 3600 + 15 * 60 + 30},
      {"tomorrow 00:00 UTC", Read, midnight + day},
      {"12:34", Read, now - 56},
      {"9:05:07", Read, midnight + 9 * 3600 + 5 * 60 + 7},
      {"23:59:59Z", Read, midnight + day - 1},
      {"00:00", Read, midnight},
      {"now", Read, now},
      // Spans before now: alone, with 'ago', with '-'; and after now with '+'.
      {"90s", Read, now - 90},
      {"15m", Read, now - 900},
      {"1h", Read, now - 3600},
      {"1h30m", Read, now - 5400},
      {"2d", Read, now - 2 * day},
      {"1w", Read, now - 7 * day},
      {"0s", Read, now},
      {"2 hours ago", Read, now - 7200},
      {"1 hour ago", Read, now - 3600},
      {"1 minute ago", Read, now - 60},
      {"5 minutes ago", Read, now - 300},
      {"5min ago", Read, now - 300},
      {"30 sec ago", Read, now - 30},
      {"1 second ago", Read, now - 1},
      {"3 days ago", Read, now - 3 * day},
      {"1 day ago", Read, now - day},
      {"2 weeks ago", Read, now - 14 * day},
      {"1h 30min ago", Read, now - 5400},
      {"1 hr 5 mins", Read, now - 3900},
      {"-1h", Read, now - 3600},
      {"-2 days", Read, now - 2 * day},
      {"+1h", Read, now + 3600},
      {"+30min", Read, now + 1800},
      {"+1d 12h", Read, now + 36 * 3600},
      // None of the forms.
      {"", NotATime, 0},
      {"1", NotATime, 0},
      {"h", NotATime, 0},
      {"1y", NotATime, 0},  // months and years are not of one length
      {"1M", NotATime, 0},
      {"1h ", NotATime, 0},
      {" 1h", NotATime, 0},
      {"1hx", NotATime, 0},
      {"1 hourss ago", NotATime, 0},
      {"+1h ago", NotATime, 0},
      {"-1h ago", NotATime, 0},
      {"1h ago ago", NotATime, 0},
      {"ago", NotATime, 0},
      {"--1h", NotATime, 0},
      {"Today", NotATime, 0},
      {"today12:00", NotATime, 0},
      {"yesterday 12", NotATime, 0},
      {"last week", NotATime, 0},
      {"2005-7-22", NotATime, 0},
      {"2005-07-22T12", NotATime, 0},
      {"2005-07-22x", NotATime, 0},
      {"2005-07-22 ", NotATime, 0},
      {"2005-07-22 12:34 CET", NotATime, 0},
      {"2005-07-22 12:34+02:00", NotATime, 0},
      {"22/07/2005", NotATime, 0},
      {"123:00", NotATime, 0},
      {"12:3", NotATime, 0},
      {"12:34:5", NotATime, 0},
      {"99999999999999h", NotATime, 0},
      {"100000000w 1s", NotATime, 0},  // beyond the longest span, however it is made up
  };
  for (const Case& c : cases) {
    int64_t seconds = -1;
    EXPECT_EQ(c.reading, utcTime::parseArgument(c.text, now, seconds)) << "'" << c.text << "'";
    EXPECT_EQ(c.reading == Read ? c.seconds : -1, seconds) << "'" << c.text << "'";
  }
  // Today is now's UTC date on either side of midnight, and before the epoch too.
  int64_t seconds = 0;
  EXPECT_EQ(Read, utcTime::parseArgument("today", midnight - 1, seconds));
  EXPECT_EQ(midnight - day, seconds);
  EXPECT_EQ(Read, utcTime::parseArgument("today", midnight, seconds));
  EXPECT_EQ(midnight, seconds);
  EXPECT_EQ(Read, utcTime::parseArgument("12:00", -1, seconds));
  EXPECT_EQ(-day + 12 * 3600, seconds);
}

}  // namespace
