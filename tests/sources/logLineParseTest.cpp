// The line parser on its own: a pure function from a line to its fields, tested with a table of
// lines beside the fields they give, and the dating of a time of day on a night.  No file and
// no clock.
#include <gtest/gtest.h>

#include <string>

#include "sources/lineMessages.h"
#include "sources/logLine.h"

namespace {

struct Case {
  std::string line;
  bool parses;
  unsigned hours, minutes, seconds;
  std::string word, text;
};

Case none(const std::string& line) { return {line, false, 0, 0, 0, "", ""}; }

TEST(LogLineParse, TableOfLines) {
  const std::string long200(200, 'm');
  const Case cases[] = {
      {"12:34:56.789 [Info] cleaning up", true, 12, 34, 56, "Info", "cleaning up"},
      {"01:00:00.000 [warning]  two blanks", true, 1, 0, 0, "warning", "two blanks"},
      {"01:00:00.000 [Info] ", true, 1, 0, 0, "Info", ""},
      {"01:00:00.000 [Info] x  ", true, 1, 0, 0, "Info", "x  "},
      {"01:00:00.000 [Info] \tx", true, 1, 0, 0, "Info", "\tx"},
      {"01:00:00.000 [Info] x\r", true, 1, 0, 0, "Info", "x\r"},
      {"01:00:00.000 [Info] 100% ]done[", true, 1, 0, 0, "Info", "100% ]done["},
      // The parser does not cut the text; the message does.
      {"01:00:00.000 [Info] " + long200, true, 1, 0, 0, "Info", long200},
      {"01:00:00.000 [" + std::string(40, 'w') + "] x", true, 1, 0, 0, std::string(31, 'w'), "x"},
      {"01:00:00.000 [ Error ] x", true, 1, 0, 0, "Error", "x"},
      {"01:00:00.000 [Error x] y", true, 1, 0, 0, "Error", "y"},
      {"01:00:00.000 [] x", true, 1, 0, 0, "", "x"},
      {" 1: 2: 3. 4  [Debug] spaced", true, 1, 2, 3, "Debug", "spaced"},
      {"+1:+2:+3.-4 [Notice] signed", true, 1, 2, 3, "Notice", "signed"},
      {"25:61:61.999 [Alert] over", true, 25, 61, 61, "Alert", "over"},
      {"00:90:61.5[Critical] x", true, 0, 90, 61, "Critical", "x"},
      {std::string("01:00:00.000 [Info] a\0b", 23), true, 1, 0, 0, "Info", "a"},
      none("01:00:00.000 [Info]text"),
      none("01:00:00.000 [Info]\ttext"),
      none("01:00:00 [Info] x"),
      none("01:00:00. [Info] x"),
      none("01:00:00.000 [Info x"),
      none("01:00:00.000 ["),
      none("01:00:00.000 Info] x"),
      none("01 :00:00.000 [Info] x"),
      none(std::string("01:00:00.000 [Info]\0 x", 22)),
      none(""),
      none("garbage"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line '" + c.line + "'");
    LogLineFields fields;
    const char* begin = c.line.data();
    ASSERT_EQ(parseLogLine(begin, begin + c.line.size(), fields), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(fields.hours, c.hours);
    EXPECT_EQ(fields.minutes, c.minutes);
    EXPECT_EQ(fields.seconds, c.seconds);
    EXPECT_EQ(std::string(fields.word, fields.wordLength), c.word);
    EXPECT_EQ(std::string(fields.text, fields.textEnd), c.text);
    // The spans lie in the line.
    EXPECT_TRUE(fields.word >= begin && fields.word + fields.wordLength <= begin + c.line.size());
    EXPECT_TRUE(fields.text >= begin && fields.textEnd <= begin + c.line.size());
  }
}

// Only [begin, end) is read: the same bytes parse alike wherever the line stops.
TEST(LogLineParse, ReadsNothingBehindTheEnd) {
  const std::string text = "12:00:00.000 [Info] first\n12:00:01.000 [Error] second";
  LogLineFields fields;
  ASSERT_TRUE(parseLogLine(text.data(), text.data() + text.find('\n'), fields));
  EXPECT_EQ(std::string(fields.text, fields.textEnd), "first");
  EXPECT_FALSE(parseLogLine(text.data(), text.data() + 13, fields));  // '12:00:00.000 '
  EXPECT_FALSE(parseLogLine(text.data(), text.data() + 19, fields));  // up to ']'
}

TEST(LogLineParse, TimesOfDayAreDatedOnTheNightOrTheMorningAfter) {
  const TimeStamp night(22, 7, 2005);
  struct Stamp {
    unsigned hours, minutes, seconds;
    const char* expected;
  };
  const Stamp stamps[] = {
      {12, 0, 0, "2005-07-22 12:00:00"}, {23, 59, 59, "2005-07-22 23:59:59"},
      {0, 0, 0, "2005-07-23 00:00:00"},  {11, 59, 59, "2005-07-23 11:59:59"},
      {25, 0, 0, "2005-07-23 01:00:00"}, {0, 90, 61, "2005-07-23 01:31:01"},
  };
  for (const Stamp& s : stamps) {
    LogLineFields fields;
    fields.hours = s.hours;
    fields.minutes = s.minutes;
    fields.seconds = s.seconds;
    EXPECT_EQ(std::string(logLineStamp(night, fields).asString("%Y-%m-%d %H:%M:%S").data()),
              s.expected);
  }
}

// The message made of a line without a source: the text cut to 160 bytes between UTF-8
// characters, the priority from the word.
TEST(LogLineParse, MessageOfALineNeedsNoSource) {
  const TimeStamp night(22, 7, 2005);
  const std::string line = "03:00:00.000 [eRRor] " + std::string(159, 'a') + "\xC3\xA9";
  QELMessage* message = LineMessages::ofLine(line.data(), line.data() + line.size(), night);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->priority, QELMessage::Error);
  EXPECT_EQ(std::string(message->message.data()), std::string(159, 'a'));
  EXPECT_EQ(std::string(message->timeStamp->asString("%Y-%m-%d %H:%M:%S").data()),
            "2005-07-23 03:00:00");
  delete message;
  const std::string bad = "03:00:00.000 [Info]x";
  EXPECT_EQ(LineMessages::ofLine(bad.data(), bad.data() + bad.size(), night), nullptr);
}

}  // namespace
