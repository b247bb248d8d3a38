#include "records/terminalText.h"

#include "support/utf8.h"

namespace terminalText {

namespace {

// The characters that do not take one cell, sorted.  Zero: combining marks (Latin, Greek and
// Cyrillic accents, Hebrew and Arabic points, Thai and Devanagari vowel signs), Hangul's
// conjoining vowels and finals, zero-width spaces and joiners, direction marks, variation
// selectors, the byte order mark.  Two: Hangul's leading consonants, CJK (radicals,
// punctuation, kana, ideographs, Yi, syllables), fullwidth forms, the common emoji.
struct Range {
  uint32_t first;
  uint32_t last;
  int cells;
};
const Range Ranges[] = {
    {0x0300, 0x036F, 0},   {0x0483, 0x0489, 0},   {0x0591, 0x05BD, 0},   {0x05BF, 0x05BF, 0},
    {0x05C1, 0x05C2, 0},   {0x05C4, 0x05C5, 0},   {0x05C7, 0x05C7, 0},   {0x0610, 0x061A, 0},
    {0x064B, 0x065F, 0},   {0x0670, 0x0670, 0},   {0x06D6, 0x06DC, 0},   {0x06DF, 0x06E4, 0},
    {0x06E7, 0x06E8, 0},   {0x06EA, 0x06ED, 0},   {0x0900, 0x0902, 0},   {0x093C, 0x093C, 0},
    {0x0941, 0x0948, 0},   {0x094D, 0x094D, 0},   {0x0951, 0x0957, 0},   {0x0962, 0x0963, 0},
    {0x0E31, 0x0E31, 0},   {0x0E34, 0x0E3A, 0},   {0x0E47, 0x0E4E, 0},   {0x1100, 0x115F, 2},
    {0x1160, 0x11FF, 0},   {0x1AB0, 0x1AFF, 0},   {0x1DC0, 0x1DFF, 0},   {0x200B, 0x200F, 0},
    {0x202A, 0x202E, 0},   {0x2060, 0x2064, 0},   {0x20D0, 0x20FF, 0},   {0x2329, 0x232A, 2},
    {0x2E80, 0x303E, 2},   {0x3041, 0x33FF, 2},   {0x3400, 0x4DBF, 2},   {0x4E00, 0x9FFF, 2},
    {0xA000, 0xA4CF, 2},   {0xA960, 0xA97F, 2},   {0xAC00, 0xD7A3, 2},   {0xF900, 0xFAFF, 2},
    {0xFE00, 0xFE0F, 0},   {0xFE10, 0xFE19, 2},   {0xFE20, 0xFE2F, 0},   {0xFE30, 0xFE6F, 2},
    {0xFEFF, 0xFEFF, 0},   {0xFF00, 0xFF60, 2},   {0xFFE0, 0xFFE6, 2},   {0x1F300, 0x1F64F, 2},
    {0x1F900, 0x1F9FF, 2}, {0x20000, 0x2FFFD, 2}, {0x30000, 0x3FFFD, 2},
};

const char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD
const char Ellipsis[] = "\xE2\x80\xA6";     // U+2026

// Printable ASCII: shown as it is, one cell.
bool isPlain(char c) { return c >= 0x20 && c < 0x7f; }

// One character of a text as it is shown: the bytes written for it and its cells.
struct Shown {
  const char* bytes;
  size_t length;    // of bytes
  size_t consumed;  // bytes of the text it stands for
  int cells;
};

Shown next(const char* p, const char* end) {
  if (isPlain(*p)) return {p, 1, 1, 1};
  if (static_cast<unsigned char>(*p) < 0x80) return {"?", 1, 1, 1};
  uint32_t codePoint;
  const size_t length = utf8SequenceLength(p, static_cast<size_t>(end - p), &codePoint);
  if (length == 0) return {Replacement, 3, 1, 1};
  if (codePoint < 0xA0) return {"?", 1, length, 1};  // C1 controls: CSI is 0x9B
  return {p, length, length, characterCells(codePoint)};
}

}  // namespace

int characterCells(uint32_t codePoint) {
  if (codePoint < Ranges[0].first) return 1;
  size_t low = 0, high = sizeof Ranges / sizeof Ranges[0];
  while (low < high) {  // the first range that ends at or after the code point
    const size_t middle = (low + high) / 2;
    if (Ranges[middle].last < codePoint) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < sizeof Ranges / sizeof Ranges[0] && Ranges[low].first <= codePoint) {
    return Ranges[low].cells;
  }
  return 1;
}

size_t cells(const char* text, size_t length) {
  if (length == 0) return 1;  // '-'
  const char* p = text;
  const char* const end = text + length;
  size_t total = 0;
  while (p < end) {
    if (isPlain(*p)) {
      ++p;
      ++total;
      continue;
    }
    const Shown shown = next(p, end);
    p += shown.consumed;
    total += static_cast<size_t>(shown.cells);
  }
  return total;
}

size_t put(OutputBuffer& out, const char* text, size_t length, size_t maxCells) {
  if (length == 0) {
    out.put('-');
    return 1;
  }
  if (maxCells == 0) maxCells = 1;
  // No character takes more cells than it has bytes: a text no longer than maxCells fits.
  const bool cut = length > maxCells && cells(text, length) > maxCells;
  const size_t budget = cut ? maxCells - 1 : SIZE_MAX;  // cells for the text before the '…'
  const char* p = text;
  const char* const end = text + length;
  size_t used = 0;
  while (p < end) {
    const char* run = p;
    for (size_t room = budget - used; p < end && room > 0 && isPlain(*p); --room) ++p;
    if (p > run) {
      out.put(run, static_cast<size_t>(p - run));
      used += static_cast<size_t>(p - run);
    }
    if (p == end || isPlain(*p)) break;  // the end, or no room for the next
    const Shown shown = next(p, end);
    if (used + static_cast<size_t>(shown.cells) > budget) break;
    out.put(shown.bytes, shown.length);
    used += static_cast<size_t>(shown.cells);
    p += shown.consumed;
  }
  if (cut) {
    out.put(Ellipsis, sizeof Ellipsis - 1);
    ++used;
  }
  return used;
}

}  // namespace terminalText
