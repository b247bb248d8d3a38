// The source around 12:00 UTC, where one night's file gives way to the next: a clock that
// steps back, lines the module still appends to the old file after the switch, and the dates
// of lines written into the old file after noon.
#include <memory>
#include <string>
#include <vector>

#include "tests/sources/sourceFixture.h"

namespace {

class NightChange : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    oldFile = nightFile("2005-07-22");
    newFile = nightFile("2005-07-23");
  }

  void at(unsigned hours, unsigned minutes, unsigned seconds) {
    setNow(23, 7, 2005, hours, minutes, seconds);
  }

  // Two rounds of the polling loop, with the 'opening: ' lines held back: a switch takes the
  // empty poll that ends one round, and the new file is read in the next.
  static std::string quietDrain(TeskMessageSource& source) {
    testing::internal::CaptureStdout();
    std::string text = drain(source);
    text += drain(source);
    testing::internal::GetCapturedStdout();
    return text;
  }

  // Message polls until two in a row read nothing (see quietDrain): 'date time text' per
  // message.
  static std::vector<std::string> messages(TeskMessageSource& source) {
    std::vector<std::string> seen;
    for (int polls = 0, empty = 0; polls < 100 && empty < 2; ++polls) {
      QelTValOrderedVector<QELMessage*> out;
      source.readNewMessages(out);
      for (unsigned i = 0; i < out.size(); ++i) {
        seen.push_back(std::string(out[i]->timeStamp->asString("%Y-%m-%d %H:%M:%S").data()) + " " +
                       out[i]->message.data());
        delete out[i];
      }
      empty = source.bytesReadByLastPoll() == 0 && out.size() == 0 ? empty + 1 : 0;
    }
    return seen;
  }

  std::string oldFile, newFile;  // the files of the nights 2005-07-22 and 2005-07-23
};

// The clock at 11:59:55, stepped forward past noon and back 30 s, then on past noon again:
// each line arrives once, and neither file is read again from its start.
TEST_F(NightChange, ClockSteppedBackAcrossNoonSendsNothingTwice) {
  std::string held;
  for (int i = 0; i < 50; ++i) held += "held " + std::to_string(i) + "\n";
  append(oldFile, held);
  at(11, 59, 55);
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_TRUE(source.isValid());
  append(oldFile, "old 1\n");
  EXPECT_EQ(quietDrain(source), "old 1\n");

  append(newFile, "new 1\n");
  at(12, 0, 10);
  EXPECT_EQ(quietDrain(source), "new 1\n");
  at(11, 59, 40);  // stepped back
  append(newFile, "new 2\n");
  EXPECT_EQ(quietDrain(source), "new 2\n");
  at(12, 0, 0);  // noon once more
  append(newFile, "new 3\n");
  EXPECT_EQ(quietDrain(source), "new 3\n");
  at(12, 5, 0);
  EXPECT_EQ(quietDrain(source), "");
}

// Waiting for a missing file after noon, the clock steps back: the night tried does not hold
// the source, which waits on the clock's night again.  That night's file, found while waiting,
// is read from its start as any file found while waiting (which of its lines came before the
// wait cannot be told; none was sent), and the new night's file from its start once the clock
// is past noon again.
TEST_F(NightChange, RetryAfterTheClockSteppedBackWaitsOnTheClocksNight) {
  append(oldFile, "held\n");
  at(12, 0, 5);
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_FALSE(source.isValid());
  at(11, 59, 50);
  EXPECT_EQ(source.retryOpenSource(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "opening: " + newFile + "\nopening: " + oldFile + "\n");
  append(oldFile, "old after the step\n");
  EXPECT_EQ(drain(source), "held\nold after the step\n");
  append(newFile, "first of the night\n");
  at(12, 0, 1);
  EXPECT_EQ(quietDrain(source), "first of the night\n");
}

// A file followed before and then lost for a while (moved away and back) is read on from
// where it was left, not from its start.
TEST_F(NightChange, FileFoundAgainAfterAFailedRetryIsReadOnWhereItWasLeft) {
  append(oldFile, "held\n");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  append(oldFile, "one\ntw");
  EXPECT_EQ(drain(source), "one\n");
  source.closeSource();
  std::filesystem::rename(oldFile, oldFile + ".away");
  EXPECT_EQ(source.retryOpenSource(), -1);
  std::filesystem::rename(oldFile + ".away", oldFile);
  append(oldFile, "o\n");
  EXPECT_EQ(source.retryOpenSource(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(drain(source), "two\n");
}

// The new night's file is there at noon, yet the module finishes its old file first.
TEST_F(NightChange, LinesAppendedToTheOldFileAfterTheSwitchArriveInOrder) {
  at(11, 59, 0);
  append(oldFile, "held\n");
  TeskMessageSource source(base.c_str(), &now);
  append(newFile, "new 1\n");
  append(oldFile, "old 1\nold 2 unfin");
  at(12, 0, 0);
  EXPECT_EQ(quietDrain(source), "old 1\nnew 1\n");

  // Each a poll apart, as a module writes them: a single quiet poll is no end.
  at(12, 0, 1);
  append(oldFile, "ished\n");
  EXPECT_EQ(quietDrain(source), "old 2 unfinished\n");
  at(12, 0, 2);
  EXPECT_EQ(quietDrain(source), "");
  at(12, 0, 3);
  append(oldFile, "old 3\n");
  append(newFile, "new 2\n");
  EXPECT_EQ(quietDrain(source), "old 3\nnew 2\n");

  // The minute is over: the old file is no longer read.
  at(12, 1, 0);
  EXPECT_EQ(quietDrain(source), "");
  append(oldFile, "old 4\n");
  append(newFile, "new 3\n");
  EXPECT_EQ(quietDrain(source), "new 3\n");
}

TEST_F(NightChange, UnfinishedLastLineOfTheOldFileIsHandedOutWhenItRetires) {
  at(11, 59, 0);
  append(oldFile, "held\n");
  TeskMessageSource source(base.c_str(), &now);
  append(newFile, "new 1\n");
  append(oldFile, "never finished");
  at(12, 0, 0);
  EXPECT_EQ(quietDrain(source), "new 1\n");
  at(12, 0, 59);
  EXPECT_EQ(quietDrain(source), "");
  at(12, 1, 0);
  EXPECT_EQ(quietDrain(source), "never finished\n");
  append(oldFile, " after all\n");
  EXPECT_EQ(quietDrain(source), "");
}

// A clock stepped back ends the retiring at once rather than stretching it: the old night's
// file is followed again, where it was left, and the new one from where it was left once the
// clock is past noon again; each line once.
TEST_F(NightChange, RetiringEndsWhenTheClockStepsBack) {
  at(11, 59, 0);
  append(oldFile, "held\n");
  TeskMessageSource source(base.c_str(), &now);
  append(newFile, "new 1\n");
  at(12, 0, 0);
  EXPECT_EQ(quietDrain(source), "new 1\n");
  at(11, 0, 0);
  EXPECT_EQ(quietDrain(source), "");
  at(12, 0, 10);
  append(oldFile, "old after the retiring\n");
  append(newFile, "new 2\n");
  EXPECT_EQ(quietDrain(source), "new 2\nold after the retiring\n");
  at(12, 2, 0);
  EXPECT_EQ(quietDrain(source), "");  // the old file's minute is over
  append(oldFile, "old after the minute\n");
  append(newFile, "new 3\n");
  EXPECT_EQ(quietDrain(source), "new 3\n");
}

TEST_F(NightChange, LateLinesInTheOldFileAreDatedOnTheDayTheyWereWritten) {
  at(11, 59, 0);
  append(oldFile, "11:58:00.000 [Info] sets the order\n");
  TeskMessageSource source(base.c_str(), &now);
  at(12, 0, 20);  // no new file yet
  append(oldFile, "12:00:20.000 [Info] late\n");
  std::vector<std::string> seen = messages(source);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "2005-07-23 12:00:20 late");  // not 2005-07-22

  // Read from the file's start: the order comes from its own lines.
  std::filesystem::remove(oldFile);
  source.closeSource();
  append(oldFile, "");
  at(11, 0, 0);
  TeskMessageSource fresh(base.c_str(), &now);
  at(12, 0, 30);  // no new file yet
  append(oldFile,
         "12:30:00.000 [Info] evening\n"
         "23:59:59.000 [Info] before midnight\n"
         "00:00:01.000 [Info] after midnight\n"
         "11:59:59.000 [Info] before noon\n"
         "11:00:00.000 [Info] a little back\n"
         "12:00:01.000 [Info] after noon\n");
  seen = messages(fresh);
  const std::vector<std::string> expected = {
      "2005-07-22 12:30:00 evening",        "2005-07-22 23:59:59 before midnight",
      "2005-07-23 00:00:01 after midnight", "2005-07-23 11:59:59 before noon",
      "2005-07-23 11:00:00 a little back",  "2005-07-23 12:00:01 after noon",
  };
  EXPECT_EQ(seen, expected);
}

// A day later would lie in the future: the line is out of order for another reason (a test
// writing times at will, a module's clock stepped back) and keeps its date.
TEST_F(NightChange, LinesAreNeverDatedIntoTheFuture) {
  at(10, 0, 0);
  append(oldFile, "");
  TeskMessageSource source(base.c_str(), &now);
  append(oldFile,
         "11:00:00.000 [Info] morning\n"
         "13:00:00.000 [Info] afternoon\n"
         "09:00:00.000 [Info] back to the morning\n");
  const std::vector<std::string> expected = {"2005-07-23 11:00:00 morning",
                                             "2005-07-22 13:00:00 afternoon",
                                             "2005-07-23 09:00:00 back to the morning"};
  EXPECT_EQ(messages(source), expected);
  // An hour's difference between the clocks is allowed for.
  at(12, 0, 0);
  append(oldFile, "11:00:00.000 [Info] morning again\n12:59:00.000 [Info] noon\n");
  const std::vector<std::string> later = {"2005-07-23 11:00:00 morning again",
                                          "2005-07-23 12:59:00 noon"};
  EXPECT_EQ(messages(source), later);
}

// Also after the switch, in the retiring file.
TEST_F(NightChange, LateLinesInTheRetiringFileAreDatedOnTheNextDay) {
  at(11, 59, 0);
  append(oldFile, "11:59:00.000 [Info] held\n");
  TeskMessageSource source(base.c_str(), &now);
  append(newFile, "12:00:00.000 [Info] new\n");
  at(12, 0, 2);
  append(oldFile, "12:00:01.000 [Info] old late\n");
  const std::vector<std::string> expected = {"2005-07-23 12:00:01 old late",
                                             "2005-07-23 12:00:00 new"};
  testing::internal::CaptureStdout();
  const std::vector<std::string> seen = messages(source);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, expected);
}

}  // namespace
