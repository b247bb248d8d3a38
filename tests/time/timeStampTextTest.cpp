// The time stamp's text forms: parsing with its error reports, the four text getters and
// their shared buffer, the night date, and stream output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "support/error.h"
#include "time/TimeStamp.h"

namespace {

// Pits the parser and the text getters against independent values, then against each other.
// stampAt builds a stamp from numbers without the parser, and secondsOf reads one without the text
// getters, so a mistake in one direction cannot hide behind the same mistake in the other. Error
// reports travel through the installed handler into this vector, which lives at namespace scope
// because the handler is a plain function with no object to write to. It only grows until cleared,
// so a test that counts reports must clear it before each parse.
std::vector<std::string> reported;

void capture(const char* text) { reported.push_back(text); }

// Every test sees the reports of its own parses only, and none reach standard error.
class TimeStampText : public ::testing::Test {
 protected:
  void SetUp() override {
    reported.clear();
    // Keeps the handler that was in place so that TearDown can put it back; otherwise later tests
    // in the same program would go on reporting into this vector.
    previous_ = set_error_handler(capture);
  }
  void TearDown() override { set_error_handler(previous_); }

 private:
  ErrorHandler previous_ = nullptr;
};

// The whole seconds and their fraction go in as a double beside the tm, whose own tm_sec stays 0.
// tm counts years from 1900 and months from 0, so July 2005 becomes 105 and 6. The date given to
// the constructor is only a starting value that tmToMjd replaces.
TimeStamp stampAt(int year, int month, int day, int hour, int minute, double seconds) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  TimeStamp stamp(1, 1, 2000);
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot stand in
  // a function that returns one.
  EXPECT_EQ(0, TimeStamp::tmToMjd(t, seconds, stamp.mjd));
  return stamp;
}

double secondsOf(const TimeStamp& stamp) {
  tm t{};
  // No time has negative seconds, so a call that left this unset would fail the comparison.
  double seconds = -1.0;
  stamp.getTmTime(t, seconds);
  return seconds;
}

struct ParseCase {
  const char* text;
  const char* timeStamp;  // getTimeStamp() after a good parse
  double seconds;         // the seconds within the minute after a good parse
};

TEST_F(TimeStampText, GoodTextParses) {
  const ParseCase cases[] = {
      {"2005-07-22T12:34:56.789", "2005-07-22T12:34:56.789", 56.789},
      {"2005-07-22", "2005-07-22T00:00:00.000", 0.0},
      {"ccd.2005-07-22", "2005-07-22T00:00:00.000", 0.0},
      {"/logs/ccd.2005-07-22", "2005-07-22T00:00:00.000", 0.0},
      {"motor.2005-07-22T12:34:56.789", "2005-07-22T12:34:56.789", 56.789},
      {"2005-07-22T12:34:56.789123", "2005-07-22T12:34:56.789", 56.789123},
      {"2005-07-22T12:34:05", "2005-07-22T12:34:05.000", 5.0},
      // A blank in place of the 'T' keeps its seconds.
      {"2005-07-22 12:34:56.789", "2005-07-22T12:34:56.789", 56.789},
      {"2040-02-29T23:59:59.9996", "2040-03-01T00:00:00.000", 0.0},
      {"1960-06-15T08:07:06.5", "1960-06-15T08:07:06.500", 6.5},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TimeStamp stamp(c.text);
    EXPECT_EQ(0, stamp.status);
    EXPECT_STREQ(c.timeStamp, stamp.getTimeStamp());
    // Near, not equal: an mjd is a double counting days, and in 2005 neighbouring values lie about
    // 0.6 microseconds apart.
    EXPECT_NEAR(c.seconds, secondsOf(stamp), 1e-6);
  }
  // The streamed part runs only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(reported.empty()) << reported.front();
}

TEST_F(TimeStampText, ParsedValuesAreTheInstants) {
  // 12:34:56.789 is 43200 + 2040 + 56.789 = 45296.789 seconds into day 53573. The tolerance of
  // 1e-10 days is about 9 microseconds. Midnights are whole numbers, which a double holds exactly,
  // so those below are compared for equality.
  EXPECT_NEAR(53573.0 + 45296.789 / 86400.0, TimeStamp("2005-07-22T12:34:56.789").mjd, 1e-10);
  EXPECT_EQ(53573.0, TimeStamp("2005-07-22").mjd);
  EXPECT_EQ(53573.0, TimeStamp("ccd.2005-07-22").mjd);
  EXPECT_EQ(53573.0, TimeStamp("/logs/ccd.2005-07-22").mjd);
  EXPECT_EQ(TimeStamp("2005-07-22T12:34:56.789").mjd, TimeStamp("2005-07-22 12:34:56.789").mjd);
}

// Every whole second of a day, parsed, shows as itself in every form that has seconds.
TEST_F(TimeStampText, ParsedWholeSecondsStayWhole) {
  // Most whole seconds are not exact fractions of a day. One stored slightly low would show as the
  // second before wherever the fraction is cut off. The dates lie on both sides of 1970, and the
  // last is past day 65536, where the spacing of doubles doubles.
  for (const char* date : {"2005-07-22", "1960-06-15", "2040-02-29"}) {
    for (int s = 0; s < 86400; ++s) {
      char clock[16], text[40];
      // For s = 45296 this gives 12, 754 % 60 = 34 and 56.
      std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
      std::snprintf(text, sizeof text, "%sT%s", date, clock);
      const TimeStamp stamp(text);
      const std::string shown = stamp.asString("%H:%M:%S").data();
      const std::string withMilliseconds = std::string(clock) + ".000";
      if (stamp.status != 0 || shown != clock || withMilliseconds != stamp.getTime()) {
        ADD_FAILURE() << text << " shows as " << shown << " and " << stamp.getTime();
        // Leaves only the loop over seconds: one failure per date, and the other dates still run.
        break;
      }
    }
  }
}

struct FailureCase {
  const char* text;
  const char* report;
};

// Each failure reaches the error module once, with the whole text as passed, and leaves
// status 1.
TEST_F(TimeStampText, BadTextIsReportedWhole) {
  // In "12:34:567" a two-digit seconds field takes 56 while a number read from the same place is
  // 567; in "56e300" it takes 56 against 56e300. Such disagreement must make the text bad, not
  // yield a wrong instant.
  const FailureCase cases[] = {
      {"./ccd.2005-07-22", "bad TimeStamp string: ./ccd.2005-07-22"},
      {"2005-07-22T12:34", "bad TimeStamp string: 2005-07-22T12:34"},
      {"2005-07-22X12:34:56", "bad TimeStamp string: 2005-07-22X12:34:56"},
      {"2005/07/22", "bad TimeStamp string: 2005/07/22"},
      {"ccd.22-07", "bad TimeStamp string: ccd.22-07"},
      // The seconds read with their fraction must be the seconds strptime accepted.
      {"2005-07-22T12:34:567", "bad TimeStamp string: 2005-07-22T12:34:567"},
      {"2005-07-22T12:34:0x1p99999", "bad TimeStamp string: 2005-07-22T12:34:0x1p99999"},
      {"2005-07-22T12:34:56e300", "bad TimeStamp string: 2005-07-22T12:34:56e300"},
      {"2005-07-22T 12:34:56", "bad TimeStamp string: 2005-07-22T 12:34:56"},
      {"today", "bad TimeStamp string format: today"},
      {"", "bad TimeStamp string format: "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.text);
    // SetUp clears once per test, not per case, and the count below must cover this parse alone.
    reported.clear();
    const TimeStamp stamp(c.text);
    EXPECT_EQ(1, stamp.status);
    // Fatal, because reported[0] must not be read when nothing arrived.
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ(c.report, reported[0]);
    EXPECT_STREQ(c.report, last_error());
    EXPECT_EQ(0, last_error_code());
  }
}

TEST_F(TimeStampText, NullTextIsReported) {
  // The cast selects the constructor that takes text.
  const TimeStamp stamp(static_cast<const char*>(nullptr));
  EXPECT_EQ(1, stamp.status);
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ("null timestamp string", reported[0]);
}

// The night is the date twelve hours earlier: 2005-07-23T11:59:59.999 still belongs to the 22nd,
// and 12:00:00.000 starts the 23rd. Rounding to milliseconds carries all the way up, so
// 23:59:59.9996 shows the next day's date, while its night stays the same.
struct GetterCase {
  int year, month, day, hour, minute;
  double seconds;
  const char* timeStamp;
  const char* date;
  const char* night;
  const char* time;
};

TEST_F(TimeStampText, GettersShowDateNightAndTime) {
  const GetterCase cases[] = {
      {2005, 7, 22, 12, 34, 56.789, "2005-07-22T12:34:56.789", "2005-07-22", "2005-07-22",
       "12:34:56.789"},
      {2005, 7, 22, 9, 5, 0.0, "2005-07-22T09:05:00.000", "2005-07-22", "2005-07-21",
       "09:05:00.000"},
      {2005, 7, 22, 12, 34, 5.5, "2005-07-22T12:34:05.500", "2005-07-22", "2005-07-22",
       "12:34:05.500"},
      {2005, 7, 22, 12, 34, 56.9996, "2005-07-22T12:34:57.000", "2005-07-22", "2005-07-22",
       "12:34:57.000"},
      {2005, 7, 22, 23, 59, 59.9996, "2005-07-23T00:00:00.000", "2005-07-23", "2005-07-22",
       "00:00:00.000"},
      {2005, 7, 22, 23, 59, 59.9994, "2005-07-22T23:59:59.999", "2005-07-22", "2005-07-22",
       "23:59:59.999"},
      // The night changes at 12:00 UTC.
      {2005, 7, 23, 3, 0, 0.0, "2005-07-23T03:00:00.000", "2005-07-23", "2005-07-22",
       "03:00:00.000"},
      {2005, 7, 23, 11, 59, 59.999, "2005-07-23T11:59:59.999", "2005-07-23", "2005-07-22",
       "11:59:59.999"},
      {2005, 7, 23, 12, 0, 0.0, "2005-07-23T12:00:00.000", "2005-07-23", "2005-07-23",
       "12:00:00.000"},
      {2005, 1, 1, 6, 0, 0.0, "2005-01-01T06:00:00.000", "2005-01-01", "2004-12-31",
       "06:00:00.000"},
      {2040, 2, 29, 13, 45, 30.25, "2040-02-29T13:45:30.250", "2040-02-29", "2040-02-29",
       "13:45:30.250"},
      {2040, 3, 1, 2, 0, 0.0, "2040-03-01T02:00:00.000", "2040-03-01", "2040-02-29",
       "02:00:00.000"},
      {1960, 6, 15, 8, 7, 6.5, "1960-06-15T08:07:06.500", "1960-06-15", "1960-06-14",
       "08:07:06.500"},
      {1969, 12, 31, 23, 59, 59.25, "1969-12-31T23:59:59.250", "1969-12-31", "1969-12-31",
       "23:59:59.250"},
      {1970, 1, 1, 11, 0, 0.0, "1970-01-01T11:00:00.000", "1970-01-01", "1969-12-31",
       "11:00:00.000"},
  };
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.timeStamp);
    const TimeStamp stamp = stampAt(c.year, c.month, c.day, c.hour, c.minute, c.seconds);
    // Each text is compared before the next getter runs, because that call overwrites it.
    EXPECT_STREQ(c.timeStamp, stamp.getTimeStamp());
    EXPECT_STREQ(c.date, stamp.getDate());
    EXPECT_STREQ(c.night, stamp.getNight());
    EXPECT_STREQ(c.time, stamp.getTime());
  }
}

TEST_F(TimeStampText, GettersShareTheStampsOwnBuffer) {
  const TimeStamp stamp("2005-07-22T12:34:56.789");
  const char* date = stamp.getDate();
  EXPECT_EQ(stamp.textBuffer, date);
  EXPECT_STREQ("2005-07-22", date);
  const char* time = stamp.getTime();
  EXPECT_EQ(date, time);
  // The pointer obtained from getDate now reads as the time, so a caller needing both must copy
  // the first.
  EXPECT_STREQ("12:34:56.789", date);

  // A copy carries the text it had; the two buffers then go their own ways.
  TimeStamp copy = stamp;
  EXPECT_STREQ("12:34:56.789", copy.textBuffer);
  copy.getNight();
  EXPECT_STREQ("2005-07-22", copy.textBuffer);
  EXPECT_STREQ("12:34:56.789", stamp.textBuffer);
}

// The text that getTimeStamp gives reads back as the same instant, to the millisecond.
TEST_F(TimeStampText, TimeStampTextParsesBackToTheSameInstant) {
  std::vector<TimeStamp> stamps = {
      TimeStamp(),
      stampAt(2005, 7, 22, 12, 34, 56.789),
      stampAt(2005, 7, 22, 23, 59, 59.9996),
      stampAt(2005, 7, 22, 0, 0, 0.0004),
      stampAt(2040, 2, 29, 13, 45, 30.25),
      stampAt(1960, 6, 15, 8, 7, 6.5),
      stampAt(1969, 12, 31, 23, 59, 59.0015),
  };
  for (const TimeStamp& stamp : stamps) {
    // Copied into a string so that it outlives later getter calls on the stamp.
    const std::string text = stamp.getTimeStamp();
    SCOPED_TRACE(text);
    const TimeStamp back(text.c_str());
    EXPECT_EQ(0, back.status);
    EXPECT_EQ(text, back.getTimeStamp());
    // Day 40587 is 1970-01-01; subtracting it first keeps the products smaller and so more
    // precise. Showing milliseconds may move the instant by up to 0.0005 s, which 59.0015, halfway
    // between two milliseconds, uses in full. The added 2e-6 allows for the spacing of doubles.
    EXPECT_NEAR((stamp.mjd - 40587.0) * 86400.0, (back.mjd - 40587.0) * 86400.0, 0.0005 + 2e-6);
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(TimeStampText, StreamOutputIgnoresTheFieldWidth) {
  const TimeStamp stamp("2005-07-22T12:34:56.789");
  std::ostringstream out;
  out.width(30);
  out.fill('*');
  // The '|' shows that the width is used up as well: were it still 30, stars would pad this
  // character.
  out << stamp << '|';
  EXPECT_EQ("07/22/05 12:34:56|", out.str());

  std::ostringstream older;
  older << stampAt(1960, 6, 15, 8, 7, 6.5);
  // The fraction is dropped, not rounded, and the year has two digits, so 1960 shows as 60.
  EXPECT_EQ("06/15/60 08:07:06", older.str());
}

}  // namespace
