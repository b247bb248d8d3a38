// Decoding UTF-8, and cutting a text on a character boundary: the characters before the cut are
// walked and checked, so that a text that is not UTF-8 at all keeps the plain byte cut (the
// message's limit) or is cut byte by byte (the shown part of a dropped line).
#include "support/utf8.h"

size_t utf8SequenceLength(const char* text, size_t length, uint32_t* codePoint) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (length == 0) return 0;
  unsigned char lead = p[0];
  size_t need;
  uint32_t value, least;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    need = 2, value = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 3, value = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;  // a continuation byte, 0xc0/0xc1 (always overlong) or past 0xf4
  }
  if (length < need) return 0;
  for (size_t i = 1; i < need; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3f);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *codePoint = value;
  return need;
}

namespace {

// The walk of both cuts: whole characters up to limit.  A byte that starts no character stands
// alone when strayStandsAlone, else it ends the walk with the plain cut at limit.
size_t cutLength(const char* text, size_t length, size_t limit, bool strayStandsAlone) {
  if (length <= limit) return length;
  size_t at = 0;
  while (at < limit) {
    uint32_t codePoint;
    size_t step = utf8SequenceLength(text + at, length - at, &codePoint);
    if (step == 0) {
      if (!strayStandsAlone) return limit;  // not UTF-8: the plain cut
      step = 1;
    }
    if (at + step > limit) return at;  // the cut would split this character
    at += step;
  }
  return limit;
}

}  // namespace

size_t utf8CutLength(const char* text, size_t length, size_t limit) {
  return cutLength(text, length, limit, true);
}

size_t utf8PrefixLength(const char* text, size_t length, size_t max) {
  return cutLength(text, length, max, false);
}
