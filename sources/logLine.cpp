// The log line scanner.  It reads a line as the C library's scan would, without the scan's
// locale look-ups and without copying: the line is the hot path of every poll.
#include "sources/logLine.h"

#include <cstring>

#include "support/decimalScan.h"
#include "time/night.h"

namespace {

using decimalScan::isDigit;
using decimalScan::isScanSpace;
using decimalScan::scanUnsigned;
using decimalScan::skipScanSpace;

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
  return TimeStamp(night, fields.hours + Night::hoursAfterDate(secondOfDay), fields.minutes,
                   fields.seconds);
}
