// Cutting a text to a byte limit without splitting a UTF-8 character, both ways: a table of
// texts beside the length kept.
#include <gtest/gtest.h>

#include <string>

#include "support/utf8.h"

namespace {

struct Case {
  std::string text;
  size_t max;
  size_t kept;
};

TEST(Utf8Prefix, TableOfCuts) {
  const std::string e = "\xC3\xA9";             // é, two bytes
  const std::string euro = "\xE2\x82\xAC";      // €, three bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
  const Case cases[] = {
      {"", 4, 0},
      {"abc", 4, 3},
      {"abcd", 4, 4},
      {"abc" + e, 4, 3},         // the cut would split é
      {"ab" + e, 4, 4},          // é ends at the cut
      {"abc" + e, 5, 5},         // all of it fits
      {"a" + euro + "b", 3, 1},  // any byte of € but its last
      {"a" + euro + "b", 2, 1},
      {"a" + euro + "b", 4, 4},
      {clef + clef, 7, 4},
      {clef + clef, 5, 4},
      {clef + clef, 4, 4},
      {e + e + e, 5, 4},
      // Not UTF-8 before or at the cut: the plain byte cut.
      {"ab\xFF"
       "c" +
           e,
       4, 4},
      {"abc\xC3x", 4, 4},            // é's first byte without its second
      {"abc\xC3", 4, 4},             // the text ends inside the character
      {"ab\xA9" + e, 4, 4},          // a stray continuation byte
      {"abc\xC0\xAF", 4, 4},         // an overlong '/'
      {"ab\xE0\x80\xAF", 4, 4},      // an overlong '/' in three bytes
      {"ab\xED\xA0\x80", 4, 4},      // a surrogate
      {"ab\xF4\x90\x80\x80", 4, 4},  // past U+10FFFF
      // Invalid bytes after the cut do not matter.
      {"ab" + e + "\xFF", 4, 4},
      {"a" + e + "\xFF", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes cut at " +
                 std::to_string(c.max));
    EXPECT_EQ(utf8PrefixLength(c.text.data(), c.text.size(), c.max), c.kept);
  }
}

TEST(Utf8, CutNeverSplitsACharacter) {
  struct Case {
    std::string text;
    size_t limit, cut;
  } cases[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\xc3\xa9", 2, 1},
      {"a\xc3\xa9", 3, 3},
      {"\xf0\x9f\x98\x80z", 3, 0},
      {"\xf0\x9f\x98\x80z", 4, 4},
      {"\xff\xfe\xfd", 2, 2},  // stray bytes stand alone
      {"ab\xe2\x82", 3, 3},    // a cut sequence is stray bytes too
      {"", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.cut, utf8CutLength(c.text.data(), c.text.size(), c.limit))
        << ::testing::PrintToString(c.text) << " at " << c.limit;
}

}  // namespace
