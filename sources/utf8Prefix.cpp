// Cutting a text on a UTF-8 character boundary: the characters before the cut are walked and
// checked, so that a text that is not UTF-8 at all keeps the plain byte cut.
#include "sources/utf8Prefix.h"

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed character at text[0, available), or 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF or a
// character cut short by the end of the text).
size_t characterLength(const unsigned char* text, size_t available) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;   // overlong below U+0800
    if (lead == 0xED) secondHigh = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;   // overlong below U+10000
    if (lead == 0xF4) secondHigh = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (available < length) return 0;
  if (text[1] < secondLow || text[1] > secondHigh) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(text[i])) return 0;
  }
  return length;
}

}  // namespace

size_t utf8PrefixLength(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t at = 0;
  while (at < max) {
    const size_t character = characterLength(bytes + at, length - at);
    if (character == 0) return max;       // not UTF-8: the plain cut
    if (at + character > max) return at;  // the cut would split this character
    at += character;
  }
  return max;
}
