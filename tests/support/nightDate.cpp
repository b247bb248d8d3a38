/*
 * Converts between instants, nights and record dates purely in UTC, whatever the local time zone.
 */
#include "tests/support/nightDate.h"

namespace testSupport {

namespace {

std::string utcDate(time_t when, const char* format) {
  struct tm broken;
  gmtime_r(&when, &broken);
  char text[16];
  strftime(text, sizeof text, format, &broken);
  return text;
}

}  // namespace

std::string nightDate(time_t when) { return utcDate(when - 12 * 3600, "%Y-%m-%d"); }

std::string lineDate(const std::string& night, const std::string& time) {
  struct tm broken = {};
  broken.tm_year = std::stoi(night.substr(0, 4)) - 1900;
  broken.tm_mon = std::stoi(night.substr(5, 2)) - 1;
  // The day may run past the month's end, since timegm normalises it: night 2005-07-31 at 03:00:00
  // gives day 32, hence 01/08/2005.
  broken.tm_mday = std::stoi(night.substr(8, 2)) + (std::stoi(time.substr(0, 2)) < 12 ? 1 : 0);
  return utcDate(timegm(&broken), "%d/%m/%Y");
}

}  // namespace testSupport
