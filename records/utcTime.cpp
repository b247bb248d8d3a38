#include "records/utcTime.h"

#include <cmath>
#include <cstring>

namespace utcTime {

namespace {

const int64_t SecondsPerDay = 86400;
const int64_t MjdOfEpoch = 40587;  // 1970-01-01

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads from `least` to `most` decimal digits.
bool digits(const char*& p, int least, int most, int64_t& value) {
  value = 0;
  int count = 0;
  for (; count < most && isDigit(*p); ++count, ++p) value = value * 10 + (*p - '0');
  return count >= least;
}

// Passes over word when the text goes on with it.
bool take(const char*& p, const char* word) {
  const size_t length = std::strlen(word);
  if (std::strncmp(p, word, length) != 0) return false;
  p += length;
  return true;
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t daysInMonth(int64_t year, int64_t month) {
  static const int DaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : DaysInMonth[month - 1];
}

// A time of day, 'hh:mm' or 'hh:mm:ss' (the hours in one digit or two), as seconds since
// midnight.  NotATime when the text does not have that form; NoSuchTime past 23:59:59.
Reading timeOfDay(const char*& p, int64_t& secondOfDay) {
  int64_t hours, minutes, secs = 0;
  if (!digits(p, 1, 2, hours) || *p++ != ':' || !digits(p, 2, 2, minutes)) return NotATime;
  if (*p == ':' && (++p, !digits(p, 2, 2, secs))) return NotATime;
  if (hours > 23 || minutes > 59 || secs > 59) return NoSuchTime;
  secondOfDay = hours * 3600 + minutes * 60 + secs;
  return Read;
}

// The end of a date or time of day: nothing more, or the zone they are in anyway.
bool atEnd(const char* p) {
  if (!take(p, "Z")) take(p, " UTC");
  return *p == '\0';
}

// '2005-07-22', '2005-07-22 12:34', '2005-07-22T12:34:56'.
Reading parseDate(const char* p, int64_t& seconds) {
  int64_t year, month, day, secondOfDay = 0;
  if (!digits(p, 4, 4, year) || *p++ != '-' || !digits(p, 2, 2, month) || *p++ != '-' ||
      !digits(p, 2, 2, day)) {
    return NotATime;
  }
  Reading clock = Read;
  if (*p == ' ' && isDigit(p[1])) {
    ++p;
    clock = timeOfDay(p, secondOfDay);
  } else if (*p == 'T') {
    ++p;
    clock = timeOfDay(p, secondOfDay);
  }
  if (clock == NotATime || !atEnd(p)) return NotATime;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || clock != Read) {
    return NoSuchTime;
  }
  seconds = fromCivil(year, month, day, 0, 0, 0) + secondOfDay;
  return Read;
}

// 'today', 'yesterday 12:00', '12:34': a day counted from today's UTC date, at a time of day.
Reading parseDay(const char* p, int64_t now, int64_t& seconds) {
  int64_t day = floorDiv(now, SecondsPerDay);
  bool named = true;
  if (take(p, "yesterday")) {
    --day;
  } else if (take(p, "tomorrow")) {
    ++day;
  } else if (!take(p, "today")) {
    named = false;
  }
  int64_t secondOfDay = 0;
  Reading clock = Read;
  if (!named) {
    clock = timeOfDay(p, secondOfDay);
  } else if (*p == ' ' && isDigit(p[1])) {
    ++p;
    clock = timeOfDay(p, secondOfDay);
  }
  if (clock == NotATime || !atEnd(p)) return NotATime;
  if (clock != Read) return clock;
  seconds = day * SecondsPerDay + secondOfDay;
  return Read;
}

// The unit behind a number of a span, in seconds; 0 when none is there.  A name is taken whole
// (not followed by a letter), so that 'm' is never read from 'min'.
int64_t unit(const char*& p) {
  struct Unit {
    const char* names[5];
    int64_t seconds;
  };
  static const Unit Units[] = {
      {{"s", "sec", "secs", "second", "seconds"}, 1},
      {{"m", "min", "mins", "minute", "minutes"}, 60},
      {{"h", "hr", "hrs", "hour", "hours"}, 3600},
      {{"d", "day", "days"}, SecondsPerDay},
      {{"w", "week", "weeks"}, 7 * SecondsPerDay},
  };
  for (const Unit& u : Units) {
    for (const char* name : u.names) {
      const char* q = p;
      if (name != nullptr && take(q, name) && !(*q >= 'a' && *q <= 'z')) {
        p = q;
        return u.seconds;
      }
    }
  }
  return 0;
}

// A span of time before now ('1h30m', '2 days ago', '-15m') or after it ('+1h').
Reading parseSpan(const char* p, int64_t now, int64_t& seconds) {
  const int64_t Longest = 100000000LL * 7 * SecondsPerDay;  // some two million years
  int64_t direction = -1;
  const bool hasSign = *p == '+' || *p == '-';
  if (*p == '+') direction = 1;
  if (hasSign) ++p;
  int64_t total = 0;
  for (;;) {
    int64_t number = 0;
    if (!isDigit(*p)) return NotATime;
    for (; isDigit(*p); ++p) {
      number = number * 10 + (*p - '0');
      if (number > 100000000) return NotATime;
    }
    while (*p == ' ') ++p;
    const int64_t unitSeconds = unit(p);
    if (unitSeconds == 0) return NotATime;
    total += number * unitSeconds;
    if (total > Longest) return NotATime;
    const char* next = p;
    while (*next == ' ') ++next;
    if (!isDigit(*next)) break;
    p = next;
  }
  if (!hasSign && *p == ' ') {
    while (*p == ' ') ++p;
    if (!take(p, "ago")) return NotATime;
  }
  if (*p != '\0') return NotATime;
  seconds = now + direction * total;
  return Read;
}

}  // namespace

int64_t fromCivil(int64_t year, int64_t month, int64_t day, int64_t hours, int64_t minutes,
                  int64_t seconds) {
  // Months beyond 1..12 carry into the year.
  const int64_t monthIndex = month - 1;
  year += floorDiv(monthIndex, 12);
  month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
  return daysFromCivil(year, month, 1) * SecondsPerDay + (day - 1) * SecondsPerDay + hours * 3600 +
         minutes * 60 + seconds;
}

int64_t fromTimeStamp(const TimeStamp& stamp) {
  // A record may name any year up to 4294967295; the instant stays far within int64_t (some
  // 1.4e17 seconds), and anything past that is held at a bound rather than overflowed.
  const double seconds = std::round((stamp.mjd - MjdOfEpoch) * SecondsPerDay);
  const double bound = 4e18;
  if (!(seconds > -bound)) return static_cast<int64_t>(-bound);
  if (seconds > bound) return static_cast<int64_t>(bound);
  return static_cast<int64_t>(seconds);
}

size_t format(int64_t seconds, char separator, char* out) {
  const int64_t days = floorDiv(seconds, SecondsPerDay);
  const int secondOfDay = static_cast<int>(seconds - days * SecondsPerDay);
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

Reading parseArgument(const char* text, int64_t now, int64_t& seconds) {
  if (std::strcmp(text, "now") == 0) {
    seconds = now;
    return Read;
  }
  if (isDigit(text[0]) && isDigit(text[1]) && isDigit(text[2]) && isDigit(text[3]) &&
      text[4] == '-') {
    return parseDate(text, seconds);
  }
  const char* p = text;
  int64_t ignored;
  if (isDigit(*p) && digits(p, 1, 2, ignored) && *p == ':') return parseDay(text, now, seconds);
  if (*text >= 'a' && *text <= 'z') return parseDay(text, now, seconds);
  return parseSpan(text, now, seconds);
}

}  // namespace utcTime
