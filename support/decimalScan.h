// Unsigned decimal numbers read from a range of bytes as the C library's "%u" scan reads them in
// the "C" locale, without its locale look-ups and without copying.  The log line parser (the hot
// path of every poll) and the syslog record reader share it; it is all inline so that the
// parser's loop keeps it in registers.  The scanners take the position by value and hand back
// the next one, or null when the text does not fit.
#pragma once

#include <climits>
#include <limits>

namespace decimalScan {

// White space as the C library's number and word scans skip it.
inline bool isScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* skipScanSpace(const char* p, const char* end) {
  while (p < end && isScanSpace(*p)) ++p;
  return p;
}

// White space is skipped, a sign is allowed ('-5' wraps round to 4294967291), and at least one
// digit must follow.  A number too big for unsigned long gives its largest value; the result
// keeps the low bits of an unsigned.
inline const char* scanUnsigned(const char* p, const char* end, unsigned& value) {
  p = skipScanSpace(p, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !isDigit(*p)) return nullptr;
  // So many digits cannot overflow an unsigned long (19 of them for 64 bits): only longer numbers
  // (never seen in a time of day or a date) need the test per digit.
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

}  // namespace decimalScan
