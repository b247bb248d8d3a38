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

TEST(UtcTime, ArgumentsOfSinceAndUntil) {
  const int64_t now = 1122035696;  // 2005-07-22T12:34:56Z
  struct Case {
    const char* text;
    bool valid;
    int64_t seconds;
  };
  const Case cases[] = {
      {"2005-07-22", true, 1121990400},
      {"2005-07-22 12:34", true, 1122035640},
      {"2005-07-22T12:34:56", true, now},
      {"2005-07-22T12:34:56Z", true, now},
      {"2005-07-22 12:34:56Z", true, now},
      {"now", true, now},
      {"90s", true, now - 90},
      {"15m", true, now - 900},
      {"1h", true, now - 3600},
      {"1h30m", true, now - 5400},
      {"2d", true, now - 2 * 86400},
      {"1w", true, now - 7 * 86400},
      {"0s", true, now},
      {"", false, 0},
      {"1", false, 0},
      {"h", false, 0},
      {"1y", false, 0},
      {"-1h", false, 0},
      {"1h ", false, 0},
      {"2005-7-22", false, 0},
      {"2005-13-01", false, 0},
      {"2005-07-22 24:00", false, 0},
      {"2005-07-22T12", false, 0},
      {"2005-07-22x", false, 0},
      {"22/07/2005", false, 0},
      {"99999999999999h", false, 0},
  };
  for (const Case& c : cases) {
    int64_t seconds = -1;
    EXPECT_EQ(c.valid, utcTime::parseArgument(c.text, now, seconds)) << "'" << c.text << "'";
    EXPECT_EQ(c.valid ? c.seconds : -1, seconds) << "'" << c.text << "'";
  }
}

}  // namespace
