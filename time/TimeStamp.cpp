#include "time/TimeStamp.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <ostream>
#include <streambuf>
#include <vector>

#include "support/error.h"
#include "time/night.h"

// Instants after 2038-01-19T03:14:07 UTC and before 1970 need more than 32 bits of seconds.
static_assert(sizeof(time_t) >= 8, "time stamps need a 64-bit time_t");

namespace {

const double UnixEpochMjd = 40587.0;  // MJD of 1970-01-01T00:00:00 UTC
const double SecondsPerDay = 86400.0;
const double MjdToJulian = 2400000.5;

const double SecondNoise = 1.0e-5;         // see mjdToTm
const double LargestSecondCount = 9.0e18;  // still fits a 64-bit time_t

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Integer division rounded toward minus infinity, for second counts before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The put area of the asString formatter: it grows to the longest text formatted so far and
// is never shrunk, so that formatting the same pattern again allocates nothing.
class ReusedTextBuffer : public std::streambuf {
 public:
  ReusedTextBuffer() : store_(64) { restart(); }
  void restart() { setp(store_.data(), store_.data() + store_.size()); }
  const char* text() const { return pbase(); }
  unsigned length() const { return static_cast<unsigned>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const std::ptrdiff_t used = pptr() - pbase();
    store_.resize(2 * store_.size());
    setp(store_.data(), store_.data() + store_.size());
    pbump(static_cast<int>(used));
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
  }

 private:
  std::vector<char> store_;
};

// Everything asString needs besides the time itself, set up once per thread: the classic
// locale's time facet, the stream whose format state and locale the facet consults, and the
// buffer it writes into.  The facet belongs to the classic locale, which lives as long as the
// program.
struct TimeFormatter {
  TimeFormatter()
      : stream(&buffer), facet(std::use_facet<std::time_put<char>>(std::locale::classic())) {
    stream.imbue(std::locale::classic());
  }
  ReusedTextBuffer buffer;
  std::ostream stream;
  const std::time_put<char>& facet;
};

// The seconds as the text getters show them: three decimals, at least two integer digits.
// 5.123 -> "05.123", 56.789 -> "56.789", 0.0 -> "00.000".
void formatSeconds(double seconds, char (&out)[32]) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%.3f", seconds);
  std::snprintf(out, sizeof out, "%s%s", std::strlen(digits) == 6 ? "" : "0", digits);
}

}  // namespace

TimeStamp::TimeStamp() : mjd(0.0), status(0) {
  textBuffer[0] = '\0';
  timeval now;
  gettimeofday(&now, nullptr);
  tm brokenDown;
  gmtime_r(&now.tv_sec, &brokenDown);
  const double seconds = now.tv_usec / 1000000.0 + brokenDown.tm_sec;
  status = tmToMjd(brokenDown, seconds, mjd);
}

TimeStamp::TimeStamp(unsigned dayOfMonth, unsigned month, unsigned year) : mjd(0.0), status(0) {
  textBuffer[0] = '\0';
  tm brokenDown{};
  // The numbers are taken as they come (a received record may name the year 2147483648): the
  // differences are taken in unsigned arithmetic, which wraps where an int would overflow.
  brokenDown.tm_mday = static_cast<int>(dayOfMonth);
  brokenDown.tm_mon = static_cast<int>(month - 1u);
  brokenDown.tm_year = static_cast<int>(year - 1900u);
  status = tmToMjd(brokenDown, 0.0, mjd);
}

TimeStamp::TimeStamp(const TimeStamp& base, unsigned hours, unsigned minutes, unsigned seconds)
    : mjd(0.0), status(0) {
  textBuffer[0] = '\0';
  // Unsigned on purpose: the sum wraps like the 32-bit count it has always been.
  const uint32_t secondsOfDay = 3600u * hours + 60u * minutes + seconds;
  mjd = std::floor(base.mjd) + secondsOfDay / SecondsPerDay;
}

TimeStamp::TimeStamp(const char* text) : mjd(0.0), status(0) {
  textBuffer[0] = '\0';
  if (text == nullptr) {
    status = error("null timestamp string", "", 0);
    return;
  }
  // 'ccd.2005-07-22' and '/logs/ccd.2005-07-22' carry the date after their first '.'.
  const char* date = text;
  if (!isDecimalDigit(text[0])) {
    const char* dot = std::strchr(text, '.');
    if (dot == nullptr) {
      status = error("bad TimeStamp string format: ", text, 0);
      return;
    }
    date = dot + 1;
  }

  tm brokenDown{};
  const char* pattern = strnlen(date, 11) > 10 ? "%Y-%m-%d %T" : "%Y-%m-%d";
  // strptime sees at most '2005-07-22T12:34:56', with the 'T' turned into the blank that
  // the pattern expects; the fraction of the seconds is read from the full text below.
  char work[20];
  const size_t workLength = strnlen(date, sizeof work - 1);
  std::memcpy(work, date, workLength);
  work[workLength] = '\0';
  char* separator = std::strchr(work, 'T');
  if (separator != nullptr) *separator = ' ';
  if (strptime(work, pattern, &brokenDown) == nullptr) {
    status = error("bad TimeStamp string: ", text, 0);
    return;
  }

  // '2005-07-22T12:34:56.789' and '2005-07-22 12:34:56.789' both give 56.789; a date alone
  // leaves 0.
  double seconds = 0.0;
  std::sscanf(date, "%*d-%*02d-%*02d%*1[T ]%*02d:%*02d:%lf", &seconds);
  // The seconds read from the full text must be the ones strptime checked, plus a fraction:
  // '2005-07-22T12:34:56e300' or a third digit ('12:34:567') would carry the instant far
  // from the text's date, and NaN nowhere at all.
  if (!(seconds >= brokenDown.tm_sec && seconds < brokenDown.tm_sec + 1.0)) {
    status = error("bad TimeStamp string: ", text, 0);
    return;
  }
  status = tmToMjd(brokenDown, seconds, mjd);
}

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

int TimeStamp::getTmTime(tm& brokenDown, double& seconds) const {
  return mjdToTm(mjd, brokenDown, seconds);
}

int TimeStamp::day() const {
  tm brokenDown;
  double seconds;
  mjdToTm(mjd, brokenDown, seconds);
  return brokenDown.tm_yday + 1;
}

int TimeStamp::hour() const {
  tm brokenDown;
  double seconds;
  mjdToTm(mjd, brokenDown, seconds);
  return brokenDown.tm_hour;
}

// The year of a breakdown, taken wide: a stamp rebuilt from outside text may lie in any year
// that the breakdown's int can count, and 1900 more must not overflow.
static long fullYear(const tm& brokenDown) { return static_cast<long>(brokenDown.tm_year) + 1900; }

int TimeStamp::year() const {
  tm brokenDown;
  double seconds;
  mjdToTm(mjd, brokenDown, seconds);
  return static_cast<int>(fullYear(brokenDown));
}

double TimeStamp::julian() const { return mjd + MjdToJulian; }

int TimeStamp::compareTo(const TimeStamp* other) const {
  if (mjd < other->mjd) return -1;
  if (mjd > other->mjd) return 1;
  return 0;
}

QelCString TimeStamp::asString(const char* format) const {
  thread_local TimeFormatter formatter;
  tm brokenDown;
  double seconds;
  mjdToTm(mjd, brokenDown, seconds);
  formatter.buffer.restart();
  formatter.facet.put(std::ostreambuf_iterator<char>(&formatter.buffer), formatter.stream, ' ',
                      &brokenDown, format, format + std::strlen(format));
  return QelCString(formatter.buffer.text(), formatter.buffer.length());
}

const char* TimeStamp::getTimeStamp() const {
  tm brokenDown;
  double seconds;
  mjdToTm(mjd, brokenDown, seconds);
  char secondsText[32];
  formatSeconds(seconds, secondsText);
  std::snprintf(textBuffer, sizeof textBuffer, "%ld-%02d-%02dT%02d:%02d:%s", fullYear(brokenDown),
                brokenDown.tm_mon + 1, brokenDown.tm_mday, brokenDown.tm_hour, brokenDown.tm_min,
                secondsText);
  return textBuffer;
}

// Writes the UTC date of an MJD as 'YYYY-MM-DD' into the stamp's text buffer.
static const char* writeDate(double mjd, char (&buffer)[80]) {
  tm brokenDown;
  double seconds;
  TimeStamp::mjdToTm(mjd, brokenDown, seconds);
  std::snprintf(buffer, sizeof buffer, "%ld-%02d-%02d", fullYear(brokenDown), brokenDown.tm_mon + 1,
                brokenDown.tm_mday);
  return buffer;
}

const char* TimeStamp::getDate() const { return writeDate(mjd, textBuffer); }

// 2005-07-23T03:00 belongs to the night of 2005-07-22, 2005-07-23T12:00 to that of 2005-07-23.
const char* TimeStamp::getNight() const { return writeDate(Night::dateMjd(mjd), textBuffer); }

const char* TimeStamp::getTime() const {
  tm brokenDown;
  double seconds;
  mjdToTm(mjd, brokenDown, seconds);
  char secondsText[32];
  formatSeconds(seconds, secondsText);
  std::snprintf(textBuffer, sizeof textBuffer, "%02d:%02d:%s", brokenDown.tm_hour,
                brokenDown.tm_min, secondsText);
  return textBuffer;
}

TimeStamp TimeStamp::operator--(int) {
  TimeStamp before(*this);
  mjd -= 1.0;
  return before;
}

int operator!=(const TimeStamp& a, const TimeStamp& b) {
  return (a.mjd != b.mjd || a.status != b.status) ? 1 : 0;
}

std::ostream& operator<<(std::ostream& os, const TimeStamp& stamp) {
  os.width(0);
  return os << stamp.asString("%m/%d/%y %H:%M:%S");
}
