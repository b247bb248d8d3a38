/*
 * Copies text into the OutputBuffer in runs: a table built at compile time finds the next byte
 * that needs care, which is then escaped if it is ASCII or checked as the start of a UTF-8
 * sequence if not. Each pass of the loop consumes at least one byte, so it also ends on malformed
 * input.
 */
#include "records/jsonText.h"

#include "support/utf8.h"

namespace jsonText {

namespace {

// 1 for the bytes that cannot be copied as they are: controls, '"', '\' and all of 0x80..0xFF
// (checked as UTF-8).
struct PlainTable {
  bool special[256];
  constexpr PlainTable() : special() {
    for (int c = 0; c < 256; ++c) special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
constexpr PlainTable Plain;

const char Hex[] = "0123456789abcdef";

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
      const char escape[6] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 15]};
      out.put(escape, sizeof escape);
    }
  }
}

}  // namespace

void putString(OutputBuffer& out, const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  out.put('"');
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && !Plain.special[*p]) ++p;
    if (p > run) out.put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    // The run may have reached the end, where *p must not be read.
    if (p == end) break;
    if (*p < 0x80) {
      putEscape(out, *p++);
      continue;
    }
    uint32_t character;
    const size_t sequence = utf8SequenceLength(reinterpret_cast<const char*>(p),
                                               static_cast<size_t>(end - p), &character);
    if (sequence == 0) {
      out.put("\xEF\xBF\xBD", 3);  // U+FFFD for the one byte that starts no character
      // Skipping a single byte keeps what follows it: 0x80 0x41 gives U+FFFD and then A.
      ++p;
    } else {
      out.put(reinterpret_cast<const char*>(p), sequence);
      p += sequence;
    }
  }
  out.put('"');
}

}  // namespace jsonText
