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

const double SecondsPerDay = 86400.0;
const double MjdToJulian = 2400000.5;

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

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
