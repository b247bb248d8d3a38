/*
 * Checks the word a module's dropped lines get in the report: how the first line is cut and
 * escaped, and how often a word may go out. DroppedLines counts the lines and keeps the start of
 * the first one; DroppedLineWord decides whether a word is due and, if so, writes it and empties
 * the count. The time is handed in as a number of milliseconds, so the tests move the clock
 * themselves and never sleep.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/droppedLineWord.h"
#include "tests/support/allocationCounter.h"

namespace {

const int64_t Minute = DroppedLineWord::IntervalMs;

// The word on one dropped line, as a fresh limiter gives it.
std::string wordOn(const char* module, const std::string& line) {
  // Both objects are new, so no earlier word holds this one back, and the line is counted before
  // the word is asked for, since nothing pending means no word.
  DroppedLines dropped;
  DroppedLineWord limiter;
  dropped.lineDropped(line.data(), line.size());
  std::string word;
  EXPECT_TRUE(limiter.takeWordIfDue(module, dropped, 0, word));
  return word;
}

// first_bytes is the length of the whole line, not of what is shown: a line of 104 bytes says 104
// and shows 100. With 99 letters and a two-byte character the cut falls inside the character, so
// 99 bytes are shown of 101.
TEST(DroppedLineWordText, CutToOneHundredBytesAndEscaped) {
  const std::string hundred(100, 'x');
  struct Case {
    const char* module;
    std::string line, word;
  } cases[] = {
      {"motor", "garbage", "dropped: module=motor lines=1 first_bytes=7 first=garbage\n"},
      {"motor", "", "dropped: module=motor lines=1 first_bytes=0 first=\"\"\n"},
      {"cold store", "no [time] here",
       "dropped: module=\"cold store\" lines=1 first_bytes=14 first=\"no [time] here\"\n"},
      {"motor", "\x1b[0m\tbell\a\r",
       "dropped: module=motor lines=1 first_bytes=11 first=\"\\x1b[0m\\tbell\\x07\\r\"\n"},
      {"motor", "bad \xff\xfe utf8",
       "dropped: module=motor lines=1 first_bytes=11 first=\"bad \\xff\\xfe utf8\"\n"},
      // 100 bytes are shown whole; a longer line shows its first 100 ...
      {"motor", hundred, "dropped: module=motor lines=1 first_bytes=100 first=" + hundred + "\n"},
      {"motor", hundred + "TAIL",
       "dropped: module=motor lines=1 first_bytes=104 first=" + hundred + "\n"},
      // ... less where the 100th byte is inside a character, which is not shown in halves ...
      {"motor", std::string(99, 'x') + "\xc3\xa9",
       "dropped: module=motor lines=1 first_bytes=101 first=" + std::string(99, 'x') + "\n"},
      // ... while a stray byte at the cut is one byte like any other.
      {"motor", std::string(99, 'x') + "\xff\xff",
       "dropped: module=motor lines=1 first_bytes=101 first=\"" + std::string(99, 'x') +
           "\\xff\"\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.word, wordOn(c.module, c.line)) << ::testing::PrintToString(c.line);
}

TEST(DroppedLineWordLimit, AtMostOneWordAMinuteWithTheCountSinceTheLast) {
  DroppedLines dropped;
  DroppedLineWord limiter;
  std::string word;
  const int64_t start = 5000;
  EXPECT_FALSE(limiter.takeWordIfDue("m", dropped, start, word)) << "nothing dropped, nothing said";

  dropped.lineDropped("one", 3);
  EXPECT_TRUE(limiter.takeWordIfDue("m", dropped, start, word)) << "the first word goes out at once";
  EXPECT_EQ("dropped: module=m lines=1 first_bytes=3 first=one\n", word);
  EXPECT_EQ(0u, dropped.pending());

  dropped.lineDropped("two", 3);
  dropped.lineDropped("three", 5);
  dropped.lineDropped("four", 4);
  word.clear();
  // A refusal changes nothing: the three lines stay pending and the text stays empty, up to the
  // last millisecond before the interval is over.
  EXPECT_FALSE(limiter.takeWordIfDue("m", dropped, start + 1, word));
  EXPECT_FALSE(limiter.takeWordIfDue("m", dropped, start + Minute - 1, word));
  EXPECT_EQ("", word);
  EXPECT_EQ(3u, dropped.pending());
  EXPECT_TRUE(limiter.takeWordIfDue("m", dropped, start + Minute, word));
  EXPECT_EQ("dropped: module=m lines=3 first_bytes=3 first=two\n", word)
      << "the first line since the last word, not the first ever";

  // A quiet hour: no word; then a drop is told at once again.
  word.clear();
  // The interval is long over, but with nothing pending there is still no word. The refusal does
  // not start a new interval either, as the next drop is told at the same instant.
  EXPECT_FALSE(limiter.takeWordIfDue("m", dropped, start + 60 * Minute, word));
  dropped.lineDropped("five", 4);
  EXPECT_TRUE(limiter.takeWordIfDue("m", dropped, start + 60 * Minute, word));
  EXPECT_EQ("dropped: module=m lines=1 first_bytes=4 first=five\n", word);
}

// The interval belongs to the limiter object: the pump's first word goes out 1 ms after the
// motor's, while the motor's second line has to wait.
TEST(DroppedLineWordLimit, EachModuleHasItsOwnMinute) {
  DroppedLines motorLines, pumpLines;
  DroppedLineWord motor, pump;
  std::string word;
  motorLines.lineDropped("a", 1);
  EXPECT_TRUE(motor.takeWordIfDue("motor", motorLines, 0, word));
  pumpLines.lineDropped("b", 1);
  EXPECT_TRUE(pump.takeWordIfDue("pump", pumpLines, 1, word));
  motorLines.lineDropped("c", 1);
  EXPECT_FALSE(motor.takeWordIfDue("motor", motorLines, 2, word));
}

// The hot path: counting dropped lines, long ones too, allocates nothing.
TEST(DroppedLineWordLimit, CountingAllocatesNothing) {
  DroppedLines dropped;
  DroppedLineWord limiter;
  const std::string longLine(5000, 'q');
  std::string word;
  // Room for the one word is made before the count is taken, so that the string's own growth is
  // not mistaken for an allocation of the counting.
  word.reserve(1000);
  long before = allocationCounter::count();
  for (int i = 0; i < 1000; i++) {
    dropped.lineDropped(longLine.data(), longLine.size());
    dropped.lineDropped("short", 5);
    limiter.takeWordIfDue("m", dropped, i, word);
  }
  EXPECT_EQ(before, allocationCounter::count());
  // 2000 lines are counted. The first round tells its two, and the clock then moves only to 999,
  // too early for another word, which leaves 1998.
  EXPECT_EQ(1998u, dropped.pending()) << "all but the two told at once";
}

}  // namespace
