// The regular expression wrapper: POSIX extended syntax, unanchored search, and patterns that
// do not compile.
#include <gtest/gtest.h>
#include <regex.h>

#include <cstring>
#include <string>

#include "messages/regexp.h"

namespace {

// Each row gets a RegExp of its own. match() answers 1 or 0, not regexec's code, while
// getErrorCode() holds the code of the last search, so both are checked: "a+b" on "xb" must give 0
// and REG_NOMATCH.
TEST(RegExpTest, Matches) {
  const struct {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"a+b", "xxaab", 1},
      {"a+b", "xb", 0},
      {"a+b", "ab", 1},
      {"a+b", "", 0},
      {"cleaning up", "Now cleaning up disk", 1},
      {"cleaning up", "Cleaning up", 0},  // case-sensitive
      {"a.b", "a\nb", 1},                 // '.' takes a newline too
      {"^a", "ba", 0},
      {"a$", "ba", 1},
      {"(x|y)z", "yz", 1},  // extended syntax: grouping and alternation unescaped
      {"a{2}", "caab", 1},
      {"a{2}", "cab", 0},
      {"\\(", "f(x)", 1},
      {"[[:digit:]]+", "no digits", 0},
      {"", "anything", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.pattern + "' on '" + c.text + "'");
    RegExp re(c.pattern);
    // This ends the test at once, because the answers below say nothing about matching when the
    // pattern did not compile.
    ASSERT_TRUE(re.isValid());
    EXPECT_EQ(c.match, re.match(c.text));
    EXPECT_EQ(c.match == 1 ? 0 : REG_NOMATCH, re.getErrorCode());
    EXPECT_STREQ(c.pattern, re.asString());
  }
}

// Plain-text patterns are matched without regexec; the answers must be the ones regexec gives,
// for every text, bytes above 0x7f and texts shorter than the pattern included.
TEST(RegExpTest, PlainTextPatternsAnswerAsRegexecDoes) {
  // The first eight patterns hold no operator, the other eight do. An operator taken for plain
  // text would show up: "a.b" matches a, newline, b only as an expression.
  const char* patterns[] = {"cleaning up", "a",     " ",   "up-to-date", "x,y;z=1", "AB",
                            "\"quoted\"",  "ab ab", "a.b", "a+b",        "(x)",     "[a]",
                            "^a",          "a$",    "a|b", "a{1}"};
  // Near misses are included on purpose: "cleaning u" ends one character early, and "now cleaning
  // up" has one blank too many.
  const char* texts[] = {"",
                         "a",
                         "Now cleaning up disk",
                         "now cleaning  up",
                         "cleaning up",
                         "cleaning u",
                         "ab abab ab",
                         "aab",
                         "a\nb",
                         "up-to-date x,y;z=1",
                         "\xc3\xa9 cleaning up \xff",
                         "ab",
                         "AB \"quoted\" (x) [a] a|b a{1}"};
  for (const bool ignoreCase : {false, true}) {
    for (const char* pattern : patterns) {
      regex_t reference;
      // The reference is compiled with extended syntax and the same case rule as the object under
      // test. REG_NOSUB is enough because only match or no match is compared, never a position.
      ASSERT_EQ(
          0, regcomp(&reference, pattern, REG_EXTENDED | REG_NOSUB | (ignoreCase ? REG_ICASE : 0)))
          << pattern;
      RegExp re(pattern, ignoreCase);
      ASSERT_TRUE(re.isValid());
      for (const char* text : texts) {
        SCOPED_TRACE(std::string("'") + pattern + "' on '" + text + "'" +
                     (ignoreCase ? " ignoring case" : ""));
        const int expected = regexec(&reference, text, 0, nullptr, 0);
        // regexec returns 0 for a match where match() returns 1, so the answer is turned round
        // here. The error code below is compared unchanged.
        EXPECT_EQ(expected == 0 ? 1 : 0, re.match(text));
        EXPECT_EQ(expected, re.getErrorCode());
      }
      // regcomp allocates inside the reference, and each pattern compiles a new one.
      regfree(&reference);
    }
  }
}

TEST(RegExpTest, IgnoringCase) {
  const struct {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"cleaning up", "CLEANING Up disk", 1},             // plain text
      {"^stalled at [0-9]+ MM$", "Stalled at 12 mm", 1},  // an expression
      {"[a-c]x", "BX", 1},
      {"k\xC3\xA4mera", "K\xC3\xA4MERA", 1},  // the letters A to Z fold, bytes stay bytes
      {"\xC3\xA4", "\xC3\x84", 0},            // a-umlaut is not A-umlaut in the C locale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.pattern + "' on '" + c.text + "'");
    RegExp re(c.pattern, true);
    ASSERT_TRUE(re.isValid());
    EXPECT_EQ(c.match, re.match(c.text));
    // A separate object without the flag must miss on every row, so a row whose text matches in
    // its own case cannot go into this table.
    EXPECT_EQ(0, RegExp(c.pattern).match(c.text)) << "matches without ignoring case";
  }
}

TEST(RegExpTest, ValidPatternReportsWhatHappened) {
  RegExp re("a+b");
  EXPECT_TRUE(re.isValid());
  EXPECT_EQ(0, re.getErrorCode());
  // Kept as a copy, so that the searches below cannot change what is compared later.
  std::string afterCompile = re.lastError();
  EXPECT_EQ(0, re.match("xb"));
  std::string afterMiss = re.lastError();
  EXPECT_NE(afterCompile, afterMiss);
  char expected[100];
  // The wording belongs to the C library, so the expected text is asked of regerror rather than
  // written out.
  regerror(REG_NOMATCH, nullptr, expected, sizeof expected);
  EXPECT_EQ(expected, afterMiss);
  EXPECT_EQ(1, re.match("aab"));
  // A match after a miss brings back the text that stood there after compiling; the miss leaves no
  // trace.
  EXPECT_EQ(afterCompile, re.lastError());
}

// Each pattern leaves something unfinished: a group, a bracket, a brace or an escape. A fallback
// to plain text search would find "(" in "(" and answer 1, where 0 is required.
TEST(RegExpTest, PatternThatDoesNotCompileMatchesNothing) {
  const struct {
    const char* pattern;
    int code;
  } cases[] = {{"(", REG_EPAREN}, {"[a", REG_EBRACK}, {"a{1", REG_EBRACE}, {"a\\", REG_EESCAPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegExp re(c.pattern);
    EXPECT_FALSE(re.isValid());
    EXPECT_EQ(c.code, re.getErrorCode());
    EXPECT_STREQ(c.pattern, re.asString());
    // Not even its own text matches, and the compilation error stays the one reported.
    EXPECT_EQ(0, re.match(c.pattern));
    EXPECT_EQ(0, re.match(""));
    EXPECT_EQ(c.code, re.getErrorCode());
    char expected[100];
    regerror(c.code, nullptr, expected, sizeof expected);
    EXPECT_STREQ(expected, re.lastError());
    // regerror cuts its text to 99 characters and a terminator in this buffer, so a longer message
    // could not pass the comparison above.
    EXPECT_LT(std::strlen(re.lastError()), 100u);
  }
}

}  // namespace
