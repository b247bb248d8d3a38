#include "records/utcTime.h"

#include <cmath>
#include <cstring>

namespace utcTime {

namespace {

const int64_t kSecondsPerDay = 86400;
const int64_t kMjdOfEpoch = 40587;  // 1970-01-01

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since the epoch of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

char* twoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// Reads exactly `count` decimal digits.
bool digits(const char*& p, int count, int64_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  return true;
}

bool parseAbsolute(const char* p, int64_t& seconds) {
  int64_t year, month, day, hours = 0, minutes = 0, secs = 0;
  if (!digits(p, 4, year) || *p++ != '-' || !digits(p, 2, month) || *p++ != '-' ||
      !digits(p, 2, day)) {
    return false;
  }
  if (*p == ' ' || *p == 'T') {
    ++p;
    if (!digits(p, 2, hours) || *p++ != ':' || !digits(p, 2, minutes)) return false;
    if (*p == ':' && (++p, !digits(p, 2, secs))) return false;
  }
  if (*p == 'Z') ++p;
  if (*p != '\0') return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 || secs > 60) {
    return false;
  }
  seconds = fromCivil(year, month, day, hours, minutes, secs);
  return true;
}

bool parseRelative(const char* p, int64_t now, int64_t& seconds) {
  if (*p == '\0') return false;
  int64_t total = 0;
  while (*p != '\0') {
    if (*p < '0' || *p > '9') return false;
    int64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      number = number * 10 + (*p - '0');
      if (number > 100000000) return false;  // some three thousand years of seconds
    }
    int64_t unit;
    switch (*p++) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = kSecondsPerDay; break;
      case 'w': unit = 7 * kSecondsPerDay; break;
      default: return false;
    }
    total += number * unit;
  }
  seconds = now - total;
  return true;
}

}  // namespace

int64_t fromCivil(int64_t year, int64_t month, int64_t day, int64_t hours, int64_t minutes,
                  int64_t seconds) {
  // Months beyond 1..12 carry into the year.
  const int64_t monthIndex = month - 1;
  year += floorDiv(monthIndex, 12);
  month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
  return daysFromCivil(year, month, 1) * kSecondsPerDay + (day - 1) * kSecondsPerDay +
         hours * 3600 + minutes * 60 + seconds;
}

int64_t fromTimeStamp(const TimeStamp& stamp) {
  // A record may name any year up to 4294967295; the instant stays far within int64_t (some
  // 1.4e17 seconds), and anything past that is held at a bound rather than overflowed.
  const double seconds = std::round((stamp.mjd - kMjdOfEpoch) * kSecondsPerDay);
  const double bound = 4e18;
  if (!(seconds > -bound)) return static_cast<int64_t>(-bound);
  if (seconds > bound) return static_cast<int64_t>(bound);
  return static_cast<int64_t>(seconds);
}

size_t format(int64_t seconds, char separator, char* out) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int secondOfDay = static_cast<int>(seconds - days * kSecondsPerDay);
  int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);
  char* p = out;
  if (year >= 0 && year <= 9999) {
    p = twoDigits(p, static_cast<int>(year / 100));
    p = twoDigits(p, static_cast<int>(year % 100));
  } else {
    // Far-off years come from records with absurd numbers: shown in full, never cut.
    char reversed[24];
    int n = 0;
    uint64_t magnitude = year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year);
    do {
      reversed[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (year < 0) *p++ = '-';
    while (n > 0) *p++ = reversed[--n];
  }
  *p++ = '-';
  p = twoDigits(p, month);
  *p++ = '-';
  p = twoDigits(p, day);
  *p++ = separator;
  p = twoDigits(p, secondOfDay / 3600);
  *p++ = ':';
  p = twoDigits(p, secondOfDay / 60 % 60);
  *p++ = ':';
  p = twoDigits(p, secondOfDay % 60);
  return static_cast<size_t>(p - out);
}

bool parseArgument(const char* text, int64_t now, int64_t& seconds) {
  if (std::strcmp(text, "now") == 0) {
    seconds = now;
    return true;
  }
  if (text[0] >= '0' && text[0] <= '9' && std::strlen(text) >= 10 && text[4] == '-') {
    return parseAbsolute(text, seconds);
  }
  return parseRelative(text, now, seconds);
}

}  // namespace utcTime
