// The counters a daily log file source keeps while it reads: lines read, dropped as no log
// lines, cut at the poll buffer, bytes read and files opened, counted where it happens, in both
// kinds of poll and across the switch to the next night's file; and the first dropped line
// kept for the word on dropped lines.
#include <string>

#include "report/droppedLineWord.h"
#include "tests/sources/sourceFixture.h"

namespace {

class ModuleCountersTest : public SourceFixture {
 protected:
  // Message polls until one reads nothing; returns the messages made.
  static int messagePolls(TeskMessageSource& source) {
    int made = 0;
    for (int polls = 0; polls < 100; ++polls) {
      QelTValOrderedVector<QELMessage*> out;
      source.readNewMessages(out);
      made += static_cast<int>(out.size());
      for (unsigned i = 0; i < out.size(); ++i) delete out[i];
      if (source.bytesReadByLastPoll() == 0) break;
    }
    return made;
  }
};

TEST_F(ModuleCountersTest, MessagePollsCountReadDroppedAndCutLines) {
  const std::string file = nightFile("2005-07-22");
  append(file, "02:00:00.000 [Info] before the start\n");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(source.isValid());
  EXPECT_EQ(1u, source.counters().filesOpened);

  const std::string text = "02:00:01.000 [Info] one\n\x1b[0m not a log line\n\n" +
                           std::string("02:00:02.000 [Info] ") + std::string(10000, 'a') +
                           "\n02:00:03.000 [Warning] two\nunfinished";
  append(file, text);
  EXPECT_EQ(3, messagePolls(source));

  const ModuleCounters& counted = source.counters();
  EXPECT_EQ(5u, counted.linesRead);     // the unfinished line is not one yet
  EXPECT_EQ(2u, counted.linesDropped);  // the escape sequence and the empty line
  EXPECT_EQ(1u, counted.linesCut);
  EXPECT_EQ(text.size(), counted.bytesRead);
  EXPECT_EQ(0u, counted.recordsSent);  // the sender counts those

  // The first dropped line is kept for the word, and the count of those since the last word.
  std::string word;
  EXPECT_EQ(2u, source.droppedLines().pending());
  ASSERT_TRUE(DroppedLineWord().takeWordIfDue("ccd", source.droppedLines(), 0, word));
  EXPECT_EQ("dropped: module=ccd lines=2 first_bytes=19 first=\"\\x1b[0m not a log line\"\n", word);
}

TEST_F(ModuleCountersTest, RawPollsAndTheNightSwitchCountToo) {
  setNow(23, 7, 2005, 11, 59, 0);
  append(nightFile("2005-07-22"), "");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  append(nightFile("2005-07-22"), "a\nb\n");
  drain(source);
  setNow(23, 7, 2005, 12, 0, 1);
  append(nightFile("2005-07-23"), "c\n");
  drain(source);  // the quiet poll switches to the new file
  append(nightFile("2005-07-23"), "d\n");
  drain(source);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(2u, source.counters().filesOpened);
  EXPECT_EQ(4u, source.counters().linesRead);  // the new night's file is read from its start
  EXPECT_EQ(8u, source.counters().bytesRead);
  EXPECT_EQ(0u, source.counters().linesDropped);  // raw lines are not parsed

  const char* path = nullptr;
  int64_t position = -1, size = -1;
  ASSERT_TRUE(source.fileNow(path, position, size));
  EXPECT_EQ(nightFile("2005-07-23"), path);
  EXPECT_EQ(4, size);
  EXPECT_EQ(4, position);
}

}  // namespace
