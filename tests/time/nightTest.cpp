// The night of an instant in both forms this system holds an instant in (a time stamp's MJD
// and seconds since the epoch), which must name the same night: around noon and midnight,
// before 1970 and before MJD 0; and a time of day read on a night's date.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "time/TimeStamp.h"
#include "time/night.h"

namespace {

int64_t secondsOf(int year, int month, int day, int hours, int minutes, int seconds) {
  struct tm broken = {};
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hours;
  broken.tm_min = minutes;
  broken.tm_sec = seconds;
  return int64_t(timegm(&broken));
}

std::string dateText(int64_t seconds) {
  const time_t when = time_t(seconds);
  struct tm broken;
  gmtime_r(&when, &broken);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken);
  return text;
}

TEST(NightTest, BothFormsNameTheSameNight) {
  struct Case {
    int year, month, day, hours, minutes, seconds;
    const char* night;
  };
  const std::vector<Case> table = {
      {2005, 7, 23, 11, 59, 59, "2005-07-22"}, {2005, 7, 23, 12, 0, 0, "2005-07-23"},
      {2005, 7, 23, 0, 0, 0, "2005-07-22"},    {2005, 7, 22, 23, 59, 59, "2005-07-22"},
      {1970, 1, 1, 0, 0, 0, "1969-12-31"},     {1969, 12, 31, 11, 0, 0, "1969-12-30"},
      {1858, 11, 17, 6, 0, 0, "1858-11-16"},   {2038, 1, 19, 12, 0, 0, "2038-01-19"},
  };
  for (const Case& c : table) {
    const int64_t instant = secondsOf(c.year, c.month, c.day, c.hours, c.minutes, c.seconds);
    SCOPED_TRACE(dateText(instant));
    const int64_t date = Night::dateOf(instant);
    EXPECT_EQ(std::string(c.night) + " 00:00:00", dateText(date));
    EXPECT_LE(Night::firstSecond(date), instant);
    EXPECT_GE(Night::lastSecond(date), instant);
    EXPECT_EQ(Night::lastSecond(date) + 1, Night::firstSecond(Night::dateOf(date + 36 * 3600)));

    const TimeStamp stamp(TimeStamp(unsigned(c.day), unsigned(c.month), unsigned(c.year)),
                          unsigned(c.hours), unsigned(c.minutes), unsigned(c.seconds));
    EXPECT_STREQ(c.night, stamp.getNight());
    // The night's number is the MJD of its date's midnight.
    EXPECT_EQ(40587 + date / Night::DaySeconds - (date % Night::DaySeconds < 0 ? 1 : 0),
              Night::number(Night::dateMjd(stamp.mjd)));
  }
}

TEST(NightTest, ATimeOfDayBeforeTheNightsStartIsOnTheNextDay) {
  struct Case {
    unsigned secondOfDay, hours;
  };
  const std::vector<Case> table = {
      {0, 24}, {11 * 3600 + 59 * 60 + 59, 24}, {12 * 3600, 0}, {23 * 3600 + 59 * 60 + 59, 0}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.secondOfDay);
    EXPECT_EQ(c.hours, Night::hoursAfterDate(c.secondOfDay));
  }
}

}  // namespace
