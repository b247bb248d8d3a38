// JSON strings of record fields: whatever bytes a record holds, the output must be one valid
// JSON string in valid UTF-8 that gives back the text wherever the text was valid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "records/jsonText.h"
#include "support/utf8.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

// Writes through a real OutputBuffer into a file and reads it back.
std::string asJson(const std::string& text) {
  TempDir dir("tms-json");
  const std::string path = dir / "out";
  FILE* file = fopen(path.c_str(), "w");
  {
    OutputBuffer out(fileno(file));
    jsonText::putString(out, text.data(), text.size());
  }
  fclose(file);
  return testSupport::readFile(path);
}

struct Case {
  const char* name;
  std::string text;
  std::string json;
};

TEST(JsonText, EscapesWhatJsonRequiresAndReplacesInvalidUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "cleaning up", "\"cleaning up\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"named controls", "a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
      {"other controls", std::string("\x01\x1f\x1b[31m", 7), "\"\\u0001\\u001f\\u001b[31m\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"DEL stays", "a\x7f", "\"a\x7f\""},
      {"percent and slash stay", "100% /x", "\"100% /x\""},
      {"UTF-8 of each length", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"stray continuation", "a\x80z", "\"a" + replacement + "z\""},
      {"lone lead byte at the end", "ab\xC3", "\"ab" + replacement + "\""},
      {"cut three-byte character", "\xE2\x82z", "\"" + replacement + replacement + "z\""},
      {"overlong two-byte", "\xC0\xAF", "\"" + replacement + replacement + "\""},
      {"overlong three-byte", "\xE0\x80\xAF", "\"" + replacement + replacement + replacement + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80",
       "\"" + replacement + replacement + replacement + replacement + "\""},
      {"F5 and FF", "\xF5\xFF", "\"" + replacement + replacement + "\""},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"Latin-1 text", "temp\xE9rature", "\"temp" + replacement + "rature\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, asJson(c.text)) << c.name;
}

// Longer than the output buffer, so that the text crosses a flush.
TEST(JsonText, LongTextCrossesTheBuffer) {
  std::string text;
  while (text.size() < OutputBuffer::Size * 2) text += "\xC3\xA9\"x\n";
  std::string expected = "\"";
  for (size_t i = 0; i < text.size() / 5; ++i) expected += "\xC3\xA9\\\"x\\n";
  expected += "\"";
  EXPECT_EQ(expected, asJson(text));
}

// Any bytes at all: the result is quoted, valid UTF-8, without a raw control character, and
// every quote or backslash inside is escaped.
TEST(JsonText, AnyBytesGiveValidJson) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 64, '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    const std::string json = asJson(text);
    ASSERT_GE(json.size(), 2u);
    ASSERT_EQ('"', json.front());
    ASSERT_EQ('"', json.back());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(json.data()) + 1;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(json.data()) + json.size() - 1;
    while (p < end) {
      ASSERT_GE(*p, 0x20) << "raw control in " << json;
      if (*p == '\\') {
        ASSERT_LT(p + 1, end);
        ASSERT_NE(nullptr, strchr("\"\\nrtbfu", p[1])) << json;
        p += 2;
        continue;
      }
      ASSERT_NE('"', *p) << "unescaped quote in " << json;
      if (*p < 0x80) {
        ++p;
        continue;
      }
      uint32_t character;
      const size_t length = utf8SequenceLength(reinterpret_cast<const char*>(p),
                                               static_cast<size_t>(end - p), &character);
      ASSERT_GT(length, 0u) << "invalid UTF-8 in " << json;
      p += length;
    }
  }
}

}  // namespace
