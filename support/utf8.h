// UTF-8 as the program reads it: one decoder of a character, and the two places a text may be
// cut without splitting a character (the message text's limit, the shown part of a dropped
// line).  Pure functions over bytes the caller owns; nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>

// The length (1 to 4) of the valid UTF-8 sequence starting at text[0] within text[0, length),
// or 0 when text[0] does not start one (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a cut sequence); when it returns non-zero,
// *codePoint holds the character.
size_t utf8SequenceLength(const char* text, size_t length, uint32_t* codePoint);

// The length of the longest prefix of text[0, length) that is at most max bytes long and does
// not end inside a character, when the text is valid UTF-8 as far as the character the cut
// would split; otherwise (invalid UTF-8 before or at the cut) simply the lesser of length and
// max.  With max 4: "abcdé" (é = C3 A9) -> 4, "abcé" -> 3, "abc\xC3x" -> 4, "ab\xFFcé" -> 4.
size_t utf8PrefixLength(const char* text, size_t length, size_t max);

// The longest prefix of text[0, length) of at most limit bytes that does not end inside a
// valid UTF-8 character, a stray byte standing alone: "aé" (3 bytes) cut at 2 -> 1.
size_t utf8CutLength(const char* text, size_t length, size_t limit);
