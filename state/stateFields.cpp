/*
 * Converts between values in memory and the text of single state file fields, keeping no state of
 * its own. The append functions add to the end of the caller's string, so a line is built by
 * calling them in field order, with the blanks between fields left to the caller. The parse
 * functions return false on a bad field, and the output may be partly changed by then.
 */
#include "state/stateFields.h"

#include <algorithm>
#include <charconv>

#include "state/stateFormat.h"

namespace {

constexpr char Hex[] = "0123456789abcdef";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void StateFields::appendNumber(std::string& out, uint64_t value) {
  // The largest uint64_t has 20 digits, so the conversion always fits and its error code needs no
  // check.
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

void StateFields::appendOffset(std::string& out, uint64_t value) {
  char digits[StateFormat::OffsetWidth];
  // Filled from the last digit backwards, so 131 becomes 17 zeros and then 131.
  for (int i = StateFormat::OffsetWidth - 1; i >= 0; --i) {
    digits[i] = char('0' + value % 10);
    value /= 10;
  }
  out.append(digits, StateFormat::OffsetWidth);
}

void StateFields::appendTail(std::string& out, const ContentCheck& check) {
  // The clamp keeps the padding count below from going negative, which as a size_t would be huge.
  const int length = std::min<int>(check.tailLength, ContentCheck::TailBytes);
  for (int i = 0; i < length; ++i) {
    // Unsigned first: a negative char shifted right would index before Hex.
    const unsigned char c = static_cast<unsigned char>(check.tail[i]);
    out += Hex[c >> 4];
    out += Hex[c & 0xf];
  }
  out.append(size_t(StateFormat::TailWidth - 2 * length), StateFormat::TailPad);
}

void StateFields::appendEscaped(std::string& out, const char* bytes, size_t length) {
  if (length == 0) {
    out += '-';
    return;
  }
  if (length == 1 && bytes[0] == '-') {
    out += "\\x2d";
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c > ' ' && c < 0x7f) {
      out += bytes[i];
    } else {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 0xf];
    }
  }
}

bool StateFields::parseNumber(const char* begin, const char* end, uint64_t& value) {
  if (begin == end) return false;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  // Digits alone can still overflow: 18446744073709551616 is refused here through r.ec.
  const std::from_chars_result r = std::from_chars(begin, end, value);
  return r.ec == std::errc() && r.ptr == end;
}

bool StateFields::parseOffset(const char* begin, const char* end, int64_t& offset) {
  uint64_t value = 0;
  if (!parseNumber(begin, end, value) || value > uint64_t(INT64_MAX)) return false;
  offset = int64_t(value);
  return true;
}

bool StateFields::parseTail(const char* begin, const char* end, ContentCheck& check) {
  if (end - begin != StateFormat::TailWidth) return false;
  int length = 0;
  // Stops at the first pair that is not two hex digits. A half pair such as "6." then fails the
  // padding check, since '6' is not the pad.
  while (length < ContentCheck::TailBytes && hexDigit(begin[2 * length]) >= 0 &&
         hexDigit(begin[2 * length + 1]) >= 0) {
    check.tail[length] = char(hexDigit(begin[2 * length]) * 16 + hexDigit(begin[2 * length + 1]));
    ++length;
  }
  for (const char* p = begin + 2 * length; p < end; ++p) {
    if (*p != StateFormat::TailPad) return false;
  }
  check.tailLength = uint8_t(length);
  return true;
}

bool StateFields::unescape(const char* begin, const char* end, std::string& value) {
  value.clear();
  if (end - begin == 1 && *begin == '-') return true;
  for (const char* p = begin; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      if (end - p >= 2 && p[1] == '\\') {
        value += '\\';
        p += 1;
      } else if (end - p >= 4 && p[1] == 'x' && hexDigit(p[2]) >= 0 && hexDigit(p[3]) >= 0) {
        value += static_cast<char>(hexDigit(p[2]) * 16 + hexDigit(p[3]));
        // The loop's own increment takes the fourth character of "\x20".
        p += 3;
      } else {
        return false;
      }
    } else if (c > ' ' && c < 0x7f) {
      value += *p;
    } else {
      return false;
    }
  }
  return !value.empty();  // no bytes is "-", never an empty field
}
