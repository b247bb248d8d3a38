/*
 * Works on the text of paths alone and asks the file system nothing; dailyFile writes the name
 * that nightOfDailyFile parses, and the latter calls it to check its result.
 */
#include "sources/modulePath.h"

#include <stdio.h>
#include <string.h>

#include "time/night.h"

namespace modulePath {

std::string directory(const char* basePath) {
  const char* slash = strrchr(basePath, '/');
  if (slash == nullptr) return ".";
  if (slash == basePath) return "/";
  return std::string(basePath, slash - basePath);
}

const char* name(const char* basePath) {
  const char* slash = strrchr(basePath, '/');
  return slash == nullptr ? basePath : slash + 1;
}

TimeStamp nightOf(const TimeStamp& now) {
  TimeStamp night(now);
  night.mjd = Night::dateMjd(now.mjd);
  night.status = 0;
  return night;
}

long nightNumber(const TimeStamp& night) { return Night::number(night.mjd); }

QelCString dailyFile(const char* basePath, const TimeStamp& night) {
  QelCString file(basePath);
  file += ".";
  file += night.asString("%Y-%m-%d");
  return file;
}

bool nightOfDailyFile(const char* basePath, const char* file, TimeStamp& night) {
  const size_t baseLength = strlen(basePath);
  if (strncmp(file, basePath, baseLength) != 0) return false;
  const char* date = file + baseLength;
  unsigned year = 0, month = 0, day = 0;
  int length = 0;
  // The scan must also end at the 11th character: '.2005-7-022' is long enough, but %2u takes only
  // '02' and %n gives 10.
  if (date[0] != '.' || strlen(date) != 11 ||
      sscanf(date, ".%4u-%2u-%2u%n", &year, &month, &day, &length) != 3 || length != 11 ||
      month < 1 || month > 12 || day < 1 || day > 31) {
    return false;
  }
  night = TimeStamp(TimeStamp(day, month, year), Night::StartHour, 0, 0);
  // Writing the date back also refuses a blank that %2u skips, as in '.2005- 7-22'; night is
  // already overwritten when this gives false.
  return strcmp(dailyFile(basePath, night), file) == 0;  // no 31 February
}

}  // namespace modulePath
