// Log lines 'HH:MM:SS.FFF [Priority] text' turned into messages: a table of lines beside the
// fields they give, agreement with the C library's scan on many generated lines, and the
// message poll on a real file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "messages/qelMessage.h"
#include "tests/sources/sourceFixture.h"

namespace {

// Fixture whose night file already exists, still empty, when the source is built, so the source
// has a night to date lines by. Tests either hand a line straight to stringToMessage or append to
// the file and poll.
class LogLine : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    append(nightFile("2005-07-22"), "");
    source = std::make_unique<TeskMessageSource>(base.c_str(), &now);
    ASSERT_TRUE(source->isValid());
  }

  std::unique_ptr<TeskMessageSource> source;  // on the file of the night 2005-07-22
};

// The format stops at whole seconds, so the fraction of a log line plays no part in the
// comparisons.
std::string stampText(const QELMessage& message) {
  return std::string(message.timeStamp->asString("%Y-%m-%d %H:%M:%S").data());
}

// Built from pointer and length, so a wrong length() fails the comparison too.
std::string textOf(const QELMessage& message) {
  return std::string(message.message.data(), message.message.length());
}

// With parses false, only the absence of a message is checked and the remaining fields are
// ignored.
struct Case {
  std::string line;
  bool parses;
  const char* stamp;  // on the night 2005-07-22
  QELMessage::PriorityStates priority;
  std::string text;
};

// A line that gives no message.
Case none(const std::string& line) { return {line, false, "", QELMessage::Unknown, ""}; }

// Longer than the 160 bytes a message keeps, so the expected text is a prefix of it.
const std::string Long200(200, 'm');
const std::string Word40(40, 'w');

TEST_F(LogLine, TableOfLines) {
  using P = QELMessage::PriorityStates;
  // Worked dates: 00:90:61 is 5400 + 61 = 5461 seconds, before noon, hence 01:31:01 on the 23rd.
  // 25:00:00 is 90000 seconds, past noon, so it counts from the 22nd itself and also lands on the
  // 23rd. Worked cuts: 159 letters and a two-byte character make 161 bytes, so the whole character
  // goes; 157 and a three-byte one make exactly 160 and stay. A leading \xFF makes the text
  // invalid UTF-8, so the cut falls at byte 160 and leaves a lone \xC3.
  const Case cases[] = {
      {"12:34:56.789 [Info] cleaning up", true, "2005-07-22 12:34:56", P::Info, "cleaning up"},
      {"01:00:00.000 [warning]  two blanks", true, "2005-07-23 01:00:00", P::Warning, "two blanks"},
      none("01:00:00.000 [Info]text"),
      none("01:00:00.000 [Info]\ttext"),  // a tab is not the blank
      none("01:00:00 [Info] x"),          // no fraction
      none("01:00:00. [Info] x"),
      {"01:00:00.000 [Bogus] x", true, "2005-07-23 01:00:00", P::Unknown, "x"},
      {"01:00:00.000 [Info] ", true, "2005-07-23 01:00:00", P::Info, ""},
      {"01:00:00.000 [Info]    ", true, "2005-07-23 01:00:00", P::Info, ""},
      {"01:00:00.000 [Info] x  ", true, "2005-07-23 01:00:00", P::Info, "x  "},
      {"01:00:00.000 [Info] \tx", true, "2005-07-23 01:00:00", P::Info, "\tx"},
      {"01:00:00.000 [Info] x\r", true, "2005-07-23 01:00:00", P::Info, "x\r"},
      {"01:00:00.000 [Info] " + Long200, true, "2005-07-23 01:00:00", P::Info,
       Long200.substr(0, 160)},
      // A UTF-8 text is cut between characters; any other text at 160 bytes.
      {"01:00:00.000 [Info] " + std::string(159, 'a') + "\xC3\xA9", true, "2005-07-23 01:00:00",
       P::Info, std::string(159, 'a')},
      {"01:00:00.000 [Info] " + std::string(158, 'a') +
           "\xC3\xA9"
           "b",
       true, "2005-07-23 01:00:00", P::Info, std::string(158, 'a') + "\xC3\xA9"},
      {"01:00:00.000 [Info] " + std::string(157, 'a') + "\xE2\x82\xAC", true, "2005-07-23 01:00:00",
       P::Info, std::string(157, 'a') + "\xE2\x82\xAC"},
      {"01:00:00.000 [Info] " + std::string(158, 'a') + "\xE2\x82\xAC", true, "2005-07-23 01:00:00",
       P::Info, std::string(158, 'a')},
      {"01:00:00.000 [Info] \xFF" + std::string(158, 'a') + "\xC3\xA9", true, "2005-07-23 01:00:00",
       P::Info, "\xFF" + std::string(158, 'a') + "\xC3"},
      {"01:00:00.000 [" + Word40 + "] x", true, "2005-07-23 01:00:00", P::Unknown, "x"},
      {"01:00:00.000 [info" + Word40 + "] x", true, "2005-07-23 01:00:00", P::Unknown, "x"},
      {"01:00:00.000 [HEARTBEAT] beat", true, "2005-07-23 01:00:00", P::Heartbeat, "beat"},
      // The word ends at the blank before ']'; the first ']' of the line is followed by one.
      {"01:00:00.000 [ Error ] x", true, "2005-07-23 01:00:00", P::Error, "x"},
      {"01:00:00.000 [Error x] y", true, "2005-07-23 01:00:00", P::Error, "y"},
      {"01:00:00.000 [] x", true, "2005-07-23 01:00:00", P::Unknown, "x"},
      none("01:00:00.000 [Info x"),  // no ']'
      none("01:00:00.000 ["),
      none("01:00:00.000 Info] x"),
      none(""),
      none("garbage"),
      {" 1: 2: 3. 4  [Debug] spaced", true, "2005-07-23 01:02:03", P::Debug, "spaced"},
      {"+1:+2:+3.-4 [Notice] signed", true, "2005-07-23 01:02:03", P::Notice, "signed"},
      none("01 :00:00.000 [Info] x"),
      {"25:00:00.000 [Alert] next day", true, "2005-07-23 01:00:00", P::Alert, "next day"},
      // The night's file runs from noon to noon: morning times belong to the next day.
      {"11:59:59.999 [Info] morning", true, "2005-07-23 11:59:59", P::Info, "morning"},
      {"12:00:00.000 [Info] noon", true, "2005-07-22 12:00:00", P::Info, "noon"},
      {"23:59:59.999 [Info] evening", true, "2005-07-22 23:59:59", P::Info, "evening"},
      {"00:90:61.5[Critical] x", true, "2005-07-23 01:31:01", P::Critical, "x"},
      {"12:34:56.789 [Info] first\n12:00:00.000 [Error] second", true, "2005-07-22 12:34:56",
       P::Info, "first"},
      none("12:34:56.789 [Info]\n] second"),
      none("12:34:56.789 [\nInfo] second"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line '" + c.line + "'");
    // The caller owns the returned message; the unique_ptr frees it even when the assertion below
    // leaves the test.
    std::unique_ptr<QELMessage> message(source->stringToMessage(c.line.c_str()));
    ASSERT_EQ(message != nullptr, c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(stampText(*message), c.stamp);
    EXPECT_EQ(message->priority, c.priority);
    EXPECT_EQ(textOf(*message), c.text);
  }
}

// The defaults are static and outlive the test. They are emptied straight after the call, before
// an assertion can return early, so that no other test inherits them. The checks then also show
// that the message kept the values it was made with.
TEST_F(LogLine, MessageTakesTheDefaultsOfTheMoment) {
  QELMessage::defaultWorkstation = "wt1";
  QELMessage::defaultComponent = "ccd";
  QELMessage::defaultLabel = "ccdLabel";
  std::unique_ptr<QELMessage> message(source->stringToMessage("12:00:00.000 [Info] x"));
  QELMessage::defaultWorkstation = "";
  QELMessage::defaultComponent = "";
  QELMessage::defaultLabel = "";
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message->workstation, "wt1");
  EXPECT_STREQ(message->component, "ccd");
  EXPECT_STREQ(message->label, "ccdLabel");
}

TEST_F(LogLine, NothingToParseWithoutLineOrFile) {
  EXPECT_EQ(source->stringToMessage(nullptr), nullptr);
  // Built without a path, this source follows no file, so even a well-formed line gives no
  // message.
  TeskMessageSource closed;
  EXPECT_EQ(closed.stringToMessage("12:00:00.000 [Info] x"), nullptr);
}

// A line read the classic way: the C library's scan over the whole text, then the checks on the
// line.
struct Scanned {
  // Set only after the last check. The other fields may be partly filled on a refused line, so
  // they count only when this is true.
  bool parses = false;
  unsigned hours = 0, minutes = 0, seconds = 0;
  std::string word, text;
};

// Reference for the parser: sscanf finds the numbers and the word, then the first line alone is
// searched for the bracket and the text. The scan treats a newline as a blank and may run past it,
// so "[\nInfo] second" passes sscanf but is refused below, its first line having no ']'.
Scanned scanWithTheCLibrary(const std::string& line) {
  Scanned s;
  unsigned fraction;
  char word[32];
  // Five conversions are required, so a line without a fraction fails although its value is not
  // used. The return value does not tell whether the ']' matched, which is why it is looked for
  // again below. 31 characters and the terminator fill word.
  if (sscanf(line.c_str(), "%u:%u:%u.%u [%31s] ", &s.hours, &s.minutes, &s.seconds, &fraction,
             word) < 5) {
    return s;
  }
  s.word = word;
  // %s stops only at white space, so "[Info]text" yields "Info]text" and is cut to "Info". For
  // "[Error x]" the word is "Error" without a bracket; find gives npos and substr keeps it whole.
  s.word = s.word.substr(0, s.word.find(']'));
  const char* start = line.c_str();
  const size_t lineLength = strcspn(start, "\n");
  const char* bracket = static_cast<const char*>(memchr(start, ']', lineLength));
  // Reading bracket[1] stays inside the string: behind the last character stands the newline or
  // the terminating zero, and neither is a blank.
  if (bracket == nullptr || bracket[1] != ' ') return s;
  // Starts on the blank just checked. The loop halts at the newline or the zero at the latest, so
  // text never passes the end of the line and the string below is at worst empty.
  const char* text = bracket + 1;
  while (*text == ' ') ++text;
  // A plain cut by bytes suffices here because the generated pieces are all ASCII; the table
  // covers cuts inside a character.
  s.text = std::string(text, start + lineLength).substr(0, QELMessage::MaxMessageLength);
  s.parses = true;
  return s;
}

// Random joins of valid parts, stray signs, blanks, brackets and numbers too big for 32 or 64
// bits, each line judged by both the source and the reference scan.
TEST_F(LogLine, AgreesWithTheCLibraryScanOnGeneratedLines) {
  const char* pieces[] = {"0",
                          "7",
                          "12",
                          "59",
                          "4294967297",
                          "99999999999999999999",
                          "-",
                          "+",
                          ":",
                          ".",
                          " ",
                          "  ",
                          "\t",
                          "\r",
                          "\v",
                          "[",
                          "]",
                          "Info",
                          "eRRor",
                          "x",
                          "\n",
                          "cleaning up",
                          "]]",
                          "[Info] ",
                          "12:34:56.789 ",
                          "01:02:03.4 [",
                          "] "};
  const size_t pieceCount = sizeof pieces / sizeof pieces[0];
  // The fixed seed gives the same lines on every run, and taking the remainder directly avoids the
  // library's distributions, whose results may differ between implementations.
  std::mt19937 random(20050722);
  const TimeStamp night = *source->getTimeMember();
  int parsed = 0;
  for (int round = 0; round < 50000; ++round) {
    // Even rounds begin with a complete head so that enough lines parse; odd rounds consist of
    // pieces alone.
    std::string line = round % 2 == 0 ? "12:34:56.789 [Info] " : "";
    const int count = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < count; ++i) line += pieces[random() % pieceCount];
    SCOPED_TRACE("line '" + line + "'");

    const Scanned expected = scanWithTheCLibrary(line);
    std::unique_ptr<QELMessage> message(source->stringToMessage(line.c_str()));
    ASSERT_EQ(message != nullptr, expected.parses);
    if (!expected.parses) continue;
    ++parsed;
    TimeStamp nightOfFile(night);
    // mjd counts days, so this takes off twelve hours before the hours of the line are put on.
    nightOfFile.mjd -= 0.5;
    // Times before noon lie on the morning after the night's date.
    const unsigned secondOfDay = 3600u * expected.hours + 60u * expected.minutes + expected.seconds;
    // Noon is second 43200: 11:59:59 gives 43199 and moves on a day, 12:00:00 does not. Unsigned
    // arithmetic wraps for the huge generated numbers, so the sum stays defined.
    const unsigned morningHours = secondOfDay < 43200u ? 24u : 0u;
    EXPECT_EQ(message->timeStamp->mjd, TimeStamp(nightOfFile, expected.hours + morningHours,
                                                 expected.minutes, expected.seconds)
                                           .mjd);
    // The mapping is shared with the code under test, so this checks where the word ends; the
    // table checks the priorities themselves.
    EXPECT_EQ(message->priority, QELMessage::stringToPriority(expected.word.c_str()));
    EXPECT_EQ(textOf(*message), expected.text);
  }
  // Both outcomes must have come up often for the agreement to mean something.
  EXPECT_GT(parsed, 5000);
  EXPECT_LT(parsed, 45000);
}

// Tests of whole polls. Lines appended in a test come after the source has opened the empty file,
// so they are new to it.
class MessagePoll : public LogLine {
 protected:
  // The polls leave the messages to the test, which deletes them here, also after a failed
  // assertion.
  void TearDown() override {
    for (unsigned i = 0; i < messages.size(); ++i) delete messages[i];
    LogLine::TearDown();
  }

  // Successive polls add to it; a poll that finds nothing leaves it as it was.
  QelTValOrderedVector<QELMessage*> messages;
};

TEST_F(MessagePoll, MalformedLineIsSkippedAndTheOthersKeepTheirOrder) {
  append(nightFile("2005-07-22"),
         "12:00:01.250 [Error] motor stalled\n"
         "12:00:02 [Info] no fraction\n"
         "12:00:03.000 [Info] cleaning up\n");
  // The result counts messages made, not lines read: three lines, one without a fraction, give 2.
  EXPECT_EQ(source->readNewMessages(messages), 2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(textOf(*messages[0]), "motor stalled");
  EXPECT_EQ(messages[0]->priority, QELMessage::Error);
  EXPECT_EQ(stampText(*messages[0]), "2005-07-22 12:00:01");
  EXPECT_EQ(textOf(*messages[1]), "cleaning up");
  EXPECT_EQ(stampText(*messages[1]), "2005-07-22 12:00:03");

  EXPECT_EQ(source->readNewMessages(messages), 0);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(MessagePoll, UnfinishedLineWaitsForItsNewline) {
  const std::string path = nightFile("2005-07-22");
  append(path, "12:00:01.000 [Info] one\n12:00:02.000 [Info] tw");
  // Only the finished line is handed out. The "tw" behind it is held until the next poll brings
  // "o" and the newline, and comes out as one text.
  EXPECT_EQ(source->readNewMessages(messages), 1);
  append(path, "o\n");
  EXPECT_EQ(source->readNewMessages(messages), 1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(textOf(*messages[1]), "two");
}

TEST_F(MessagePoll, NulByteEndsItsLineOnly) {
  const char lines[] = "12:00:01.000 [Info] a\0b\n12:00:02.000 [Info] c\n";
  // The explicit length carries the inner zero byte into the file; the 1 taken off is the
  // literal's own terminator.
  append(nightFile("2005-07-22"), std::string(lines, sizeof lines - 1));
  EXPECT_EQ(source->readNewMessages(messages), 2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(textOf(*messages[0]), "a");
  EXPECT_EQ(textOf(*messages[1]), "c");
}

TEST_F(MessagePoll, OverLongLineGivesACutMessageAndTheNextLineFollows) {
  append(nightFile("2005-07-22"),
         "12:00:01.000 [Info] " + std::string(20000, 'z') + "\n12:00:02.000 [Info] next\n");
  // The number of polls the long line needs is left open. The bound of 10 turns a source that
  // never delivers into a failed assertion instead of an endless loop.
  for (int polls = 0; polls < 10 && messages.size() < 2; ++polls) {
    source->readNewMessages(messages);
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(textOf(*messages[0]), std::string(160, 'z'));
  EXPECT_EQ(textOf(*messages[1]), "next");
}

TEST_F(MessagePoll, ClosedSourceGivesNoMessages) {
  source->closeSource();
  EXPECT_EQ(source->readNewMessages(messages), 0);
  EXPECT_EQ(messages.size(), 0u);
}

}  // namespace
