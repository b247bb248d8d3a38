// The log line scanner.  It reads a line as the C library's scan would, without the scan's
// locale look-ups and without copying: the line is the hot path of every poll.
#include "sources/logLine.h"

#include <climits>
#include <cstring>
#include <limits>

namespace {

// White space as the C library's number and word scans skip it (the "C" locale).
bool isScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scanners below take the position by value and hand back the next one (null when the text
// does not fit), so that the position stays in a register while they run.
const char* skipScanSpace(const char* p, const char* end) {
  while (p < end && isScanSpace(*p)) ++p;
  return p;
}

// Reads an unsigned decimal number at p as the C library's "%u" does: white space is skipped,
// a sign is allowed ('-5' wraps round to 4294967291), and at least one digit must follow.  A
// number too big for unsigned long gives its largest value.
const char* scanUnsigned(const char* p, const char* end, unsigned& value) {
  p = skipScanSpace(p, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !isDigit(*p)) return nullptr;
  // So many digits cannot overflow an unsigned long (19 of them for 64 bits): only longer numbers
  // (never seen in a time of day) need the test per digit.
  const int safeDigits = std::numeric_limits<unsigned long>::digits10;
  const char* const digitsEnd = end - p > safeDigits ? p + safeDigits : end;
  unsigned long number = 0;
  for (; p < digitsEnd && isDigit(*p); ++p) number = number * 10 + static_cast<unsigned>(*p - '0');
  bool overflow = false;
  for (; p < end && isDigit(*p); ++p) {
    const unsigned long digit = static_cast<unsigned long>(*p - '0');
    if (number > (ULONG_MAX - digit) / 10) overflow = true;
    if (!overflow) number = number * 10 + digit;
  }
  if (overflow) {
    number = ULONG_MAX;
  } else if (negative) {
    number = 0 - number;
  }
  value = static_cast<unsigned>(number);
  return p;
}

const char* scanLiteral(const char* p, const char* end, char expected) {
  return p != end && *p == expected ? p + 1 : nullptr;
}

unsigned twoDigits(const char* p) { return 10u * static_cast<unsigned>(p[0] - '0') + (p[1] - '0'); }

// The shape nearly every line has, 'HH:MM:SS.', read at once; it gives what the three number
// scans and their separators give for it.  Null for any other shape.
const char* scanTwoDigitTime(const char* p, const char* end, unsigned& hours, unsigned& minutes,
                             unsigned& seconds) {
  if (end - p < 9 || !isDigit(p[0]) || !isDigit(p[1]) || p[2] != ':' || !isDigit(p[3]) ||
      !isDigit(p[4]) || p[5] != ':' || !isDigit(p[6]) || !isDigit(p[7]) || p[8] != '.') {
    return nullptr;
  }
  hours = twoDigits(p);
  minutes = twoDigits(p + 3);
  seconds = twoDigits(p + 6);
  return p + 9;
}

}  // namespace

bool parseLogLine(const char* begin, const char* end, LogLineFields& fields) {
  const char* nul = static_cast<const char*>(memchr(begin, '\0', end - begin));
  if (nul != nullptr) end = nul;

  unsigned fraction = 0;
  const char* p = scanTwoDigitTime(begin, end, fields.hours, fields.minutes, fields.seconds);
  if (p == nullptr) {  // another shape: one digit, blanks or a sign before a number, ...
    p = scanUnsigned(begin, end, fields.hours);
    if (p != nullptr) p = scanLiteral(p, end, ':');
    if (p != nullptr) p = scanUnsigned(p, end, fields.minutes);
    if (p != nullptr) p = scanLiteral(p, end, ':');
    if (p != nullptr) p = scanUnsigned(p, end, fields.seconds);
    if (p != nullptr) p = scanLiteral(p, end, '.');
  }
  // The fraction is read and dropped: a run of digits needs no number made of it.
  if (p != nullptr && p < end && isDigit(*p)) {
    while (p < end && isDigit(*p)) ++p;
  } else if (p != nullptr) {
    p = scanUnsigned(p, end, fraction);
  }
  if (p != nullptr) p = scanLiteral(skipScanSpace(p, end), end, '[');
  if (p == nullptr) return false;
  p = skipScanSpace(p, end);
  if (p == end) return false;  // no word at all
  fields.word = p;
  while (p < end && !isScanSpace(*p) && *p != ']' &&
         p - fields.word < LogLineFields::MaxWordLength) {
    ++p;
  }
  fields.wordLength = static_cast<int>(p - fields.word);

  const char* bracket = static_cast<const char*>(memchr(begin, ']', end - begin));
  if (bracket == nullptr || bracket + 1 == end || bracket[1] != ' ') return false;
  const char* text = bracket + 1;
  while (text < end && *text == ' ') ++text;
  fields.text = text;
  fields.textEnd = end;
  return true;
}

TimeStamp logLineStamp(const TimeStamp& night, const LogLineFields& fields) {
  const unsigned secondOfDay = 3600u * fields.hours + 60u * fields.minutes + fields.seconds;
  const unsigned morningHours = secondOfDay < 43200u ? 24u : 0u;
  return TimeStamp(night, fields.hours + morningHours, fields.minutes, fields.seconds);
}
