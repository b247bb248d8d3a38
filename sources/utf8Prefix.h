// Where a text may be cut without splitting a UTF-8 character.  A pure function over bytes the
// caller owns; nothing is kept.
#pragma once

#include <cstddef>

// The length of the longest prefix of text[0, length) that is at most max bytes long and does
// not end inside a character, when the text is valid UTF-8 as far as the character the cut
// would split; otherwise (invalid UTF-8 before or at the cut) simply the lesser of length and
// max.  With max 4: "abcdé" (é = C3 A9) -> 4, "abcé" -> 3, "abc\xC3x" -> 4, "ab\xFFcé" -> 4.
size_t utf8PrefixLength(const char* text, size_t length, size_t max);
