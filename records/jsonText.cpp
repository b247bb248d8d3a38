#include "records/jsonText.h"

namespace jsonText {

namespace {

// 1 for the bytes that cannot be copied as they are: controls, '"', '\' and all of 0x80..0xFF
// (checked as UTF-8).
struct Plain {
  bool special[256];
  constexpr Plain() : special() {
    for (int c = 0; c < 256; ++c) special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
constexpr Plain kPlain;

const char kHex[] = "0123456789abcdef";

void putEscape(OutputBuffer& out, unsigned char c) {
  switch (c) {
    case '"': out.put("\\\"", 2); return;
    case '\\': out.put("\\\\", 2); return;
    case '\n': out.put("\\n", 2); return;
    case '\r': out.put("\\r", 2); return;
    case '\t': out.put("\\t", 2); return;
    case '\b': out.put("\\b", 2); return;
    case '\f': out.put("\\f", 2); return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.put(escape, sizeof escape);
    }
  }
}

}  // namespace

size_t utf8SequenceLength(const unsigned char* s, size_t length) {
  const unsigned char c = s[0];
  size_t need;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) low = 0xA0;   // overlong below U+0800
    if (c == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) low = 0x90;   // overlong below U+10000
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1 or F5..FF
  }
  if (length < need || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < need; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  return need;
}

void putString(OutputBuffer& out, const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  out.put('"');
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && !kPlain.special[*p]) ++p;
    if (p > run) out.put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    if (*p < 0x80) {
      putEscape(out, *p++);
      continue;
    }
    const size_t sequence = utf8SequenceLength(p, static_cast<size_t>(end - p));
    if (sequence == 0) {
      out.put("\xEF\xBF\xBD", 3);  // U+FFFD for the one byte that starts no character
      ++p;
    } else {
      out.put(reinterpret_cast<const char*>(p), sequence);
      p += sequence;
    }
  }
  out.put('"');
}

}  // namespace jsonText
