// The daily log file source on real files that a second writer appends to: what an open skips,
// how unfinished and over-long lines travel, the file of each night and the switch between
// nights, and re-opening.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/sources/sourceFixture.h"

namespace {

using DailyFileSource = SourceFixture;

TEST_F(DailyFileSource, SkipsWhatTheFileHeldAtOpen) {
  const std::string path = nightFile("2005-07-22");
  append(path, "a\nb\n");
  TeskMessageSource source;
  source.setTimeSource(&now);
  // The open returns 0 because the file holds a newline to position behind; a file without one
  // gives -4 instead, though the source still opens.
  ASSERT_EQ(source.openSource(base.c_str()), 0);
  ASSERT_TRUE(source.isValid());

  const Poll quiet = poll(source);
  EXPECT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.text, "untouched");

  append(path, "c\n");
  // The result is the number of characters delivered, newline included: "c\n" gives 2.
  const Poll fresh = poll(source);
  EXPECT_EQ(fresh.result, 2);
  EXPECT_EQ(fresh.text, "c\n");
  EXPECT_EQ(poll(source).text, "untouched");  // nothing twice
}

TEST_F(DailyFileSource, UnfinishedLastLineAtOpenIsDeliveredWhole) {
  const std::string path = nightFile("2005-07-22");
  // The open positions behind the last newline, at offset 2, so "bc" is still unread. Once "d\n"
  // completes it, the line comes as the 4 characters "bcd\n".
  append(path, "a\nbc");
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_TRUE(source.isValid());
  EXPECT_EQ(poll(source).result, 0);

  append(path, "d\n");
  const Poll p = poll(source);
  EXPECT_EQ(p.result, 4);
  EXPECT_EQ(p.text, "bcd\n");
}

TEST_F(DailyFileSource, UnfinishedLineIsCarriedToTheNextPoll) {
  const std::string path = nightFile("2005-07-22");
  append(path, "old\n");
  TeskMessageSource source(base.c_str(), &now);

  // Only the text up to the last newline is handed out. The "y" has been read but stays with the
  // source, and the next poll puts it in front of "z\n", which makes 3 characters.
  append(path, "x\ny");
  const Poll first = poll(source);
  EXPECT_EQ(first.result, 2);
  EXPECT_EQ(first.text, "x\n");

  append(path, "z\n");
  const Poll second = poll(source);
  EXPECT_EQ(second.result, 3);
  EXPECT_EQ(second.text, "yz\n");
}

TEST_F(DailyFileSource, TextWithoutNewlineIsHeldBackUntilItsNewline) {
  const std::string path = nightFile("2005-07-22");
  append(path, "old\n");
  TeskMessageSource source(base.c_str(), &now);

  append(path, "xyz");
  const Poll carried = poll(source);
  // This poll did read something, but no complete line: the result is 0 and the text is empty. A
  // poll that finds nothing new also returns 0 but leaves the text as "untouched", as the poll
  // after it shows.
  EXPECT_EQ(carried.result, 0);
  EXPECT_EQ(carried.text, "");
  EXPECT_EQ(poll(source).text, "untouched");

  append(path, "w");
  EXPECT_EQ(poll(source).result, 0);
  append(path, "\nnext\n");
  EXPECT_EQ(drain(source), "xyzw\nnext\n");
}

// A file that holds no newline yet (empty, or one unfinished line) is read from its start, so
// that its first line arrives whole.
TEST_F(DailyFileSource, FileWithoutNewlineDeliversItsFirstLineWhole) {
  for (const std::string held : {"", "abc"}) {
    SCOPED_TRACE("file held '" + held + "'");
    const std::string path = nightFile("2005-07-22");
    // append only ever adds, so the file of the previous round has to go before this round's
    // content is written.
    std::filesystem::remove(path);
    append(path, held);
    TeskMessageSource source;
    source.setTimeSource(&now);
    // -4 reports that no newline was found, not that the open failed. The test opens through
    // openSource because the constructor has no way to return this result.
    EXPECT_EQ(source.openSource(base.c_str()), -4);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(poll(source).result, 0);

    append(path, "def\nghi\n");
    EXPECT_EQ(drain(source), held + "def\nghi\n");
  }
}

// Unfinished last lines around and beyond one of the blocks in which positioning looks back.
TEST_F(DailyFileSource, PositionsBehindTheLastNewlineAcrossBlocks) {
  const std::string path = nightFile("2005-07-22");
  // With 65535 characters the last newline is the first byte of the file's final 64 KiB; with
  // 65536 it lies just outside. An off-by-one in the backward search would show as "second" being
  // delivered or as a damaged first line.
  for (const size_t length : {5000, 64 * 1024 - 1, 64 * 1024, 200000}) {
    SCOPED_TRACE("unfinished line of " + std::to_string(length));
    std::filesystem::remove(path);
    const std::string tail(length, 't');
    append(path, "first\nsecond\n" + tail);
    TeskMessageSource source(base.c_str(), &now);
    append(path, "\n");
    // 5000 characters fit the poll buffer and come whole, since substr stops at the end of the
    // text; the three longer lines are cut to 8191 characters plus the newline.
    EXPECT_EQ(drain(source), tail.substr(0, TeskMessageSource::PollBufferSize - 1) + "\n");
  }
}

TEST_F(DailyFileSource, PositionsBehindTheLastNewlineFarBack) {
  // The unfinished last line spans several of the blocks in which positioning looks back.
  const std::string path = nightFile("2005-07-22");
  const std::string tail(5000, 't');
  append(path, "first\nsecond\n" + tail);
  TeskMessageSource source(base.c_str(), &now);
  append(path, "\n");
  EXPECT_EQ(drain(source), tail + "\n");
}

// The read system calls this process has made so far (read, pread and their kin).
long readCallsSoFar() {
  // syscr counts the reads of the whole process, including the ones this function makes on the
  // proc file itself. A difference of two calls is therefore slightly too high, which a generous
  // limit has to absorb.
  std::ifstream io("/proc/self/io");
  std::string name;
  long value = 0;
  while (io >> name >> value) {
    if (name == "syscr:") return value;
  }
  // Without a recorded failure, two calls that both returned 0 would give a difference of 0 and
  // pass the limit unnoticed.
  ADD_FAILURE() << "no syscr in /proc/self/io";
  return 0;
}

// A long unfinished last line is looked through in large blocks: 4 MiB behind the last newline
// take a few dozen reads, not one per kilobyte.
TEST_F(DailyFileSource, PositioningBehindAVeryLongLastLineTakesFewReads) {
  const std::string path = nightFile("2005-07-22");
  const std::string tail(4 << 20, 't');
  append(path, "first\n" + tail);
  // The two counts enclose nothing but the construction, so the reads of the later drain do not
  // enter the result. One read per kilobyte would make 4096 of them, far above the limit of 200.
  const long before = readCallsSoFar();
  TeskMessageSource source(base.c_str(), &now);
  const long reads = readCallsSoFar() - before;
  ASSERT_TRUE(source.isValid());
  EXPECT_LT(reads, 200);
  append(path, "\nnext\n");
  // The cut long line, then the next one.
  EXPECT_EQ(drain(source), tail.substr(0, TeskMessageSource::PollBufferSize - 1) + "\nnext\n");

  // Without any newline the file is read from its start, however long.
  std::filesystem::remove(path);
  append(path, tail);
  TeskMessageSource whole;
  whole.setTimeSource(&now);
  EXPECT_EQ(whole.openSource(base.c_str()), -4);
  // Positioning again gives the same answer and must not lose the start of the file: the drain
  // below still begins with the first character.
  EXPECT_EQ(whole.positionAtEndOfMessages(), -4);
  append(path, "\n");
  EXPECT_EQ(drain(whole), tail.substr(0, TeskMessageSource::PollBufferSize - 1) + "\n");
}

// What one line of the given length (newline excluded) comes out as.
std::string delivered(const std::string& line) {
  // A line of 8191 characters passes whole. One of 8192 comes as its first 8191 characters and a
  // newline, and the last character is dropped.
  const size_t room = TeskMessageSource::PollBufferSize - 1;
  return (line.size() <= room ? line : line.substr(0, room)) + "\n";
}

TEST_F(DailyFileSource, OverLongLineIsCutAndTheNextLinesStillArrive) {
  // 8190 and 8191 still fit, while 8192 and 8193 are the first lengths to lose characters. The
  // largest sizes fill the buffer several times over, so dropping the rest has to continue beyond
  // a single buffer.
  const size_t sizes[] = {8190, 8191, 8192, 8193, 9000, 20000, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE("line of " + std::to_string(size) + " characters");
    const std::string path = nightFile("2005-07-22");
    std::filesystem::remove(path);
    // Appending nothing still creates the file. Holding no newline, it is read from its start, so
    // everything written below is expected.
    append(path, "");
    TeskMessageSource source(base.c_str(), &now);
    std::string line(size, 'L');
    // Every 97th character gets a changing letter ('a' at 0, 't' at 97, 'm' at 194), so a shifted,
    // repeated or missing stretch shows up where a run of equal characters would hide it.
    for (size_t i = 0; i < size; i += 97) line[i] = static_cast<char>('a' + i % 26);

    append(path, "short\n" + line + "\nafter\n");
    EXPECT_EQ(drain(source), "short\n" + delivered(line) + "after\n");
    append(path, "later\n");
    EXPECT_EQ(drain(source), "later\n");
  }
}

TEST_F(DailyFileSource, OverLongLineWrittenInPiecesBetweenPolls) {
  const std::string path = nightFile("2005-07-22");
  append(path, "");
  TeskMessageSource source(base.c_str(), &now);
  const std::string piece(5000, 'p');

  append(path, piece);
  EXPECT_EQ(poll(source).result, 0);
  append(path, piece);
  // Two pieces make 10000 characters, more than fit. The cut line goes out at once, as 5000 + 3191
  // = 8191 characters and a newline, without waiting for the real newline.
  EXPECT_EQ(drain(source), piece + piece.substr(0, 8191 - piece.size()) + "\n");
  append(path, piece);
  EXPECT_EQ(drain(source), "");  // still inside the over-long line
  // "end of it" still belongs to the over-long line and is dropped along with its newline;
  // delivery resumes with the line after it.
  append(path, "end of it\nnext\n");
  EXPECT_EQ(drain(source), "next\n");
}

TEST_F(DailyFileSource, DailyFileNameChangesAtNoonUtc) {
  struct Case {
    unsigned day, month, year, hours, minutes, seconds;
    const char* night;
  };
  // A night carries the date on which it began, so times before noon belong to the day before.
  // That has to work across a year's end (1 January gives 31 December 2004) and a leap day (1
  // March 2004 gives 29 February).
  const Case cases[] = {
      {23, 7, 2005, 11, 59, 59, "2005-07-22"}, {23, 7, 2005, 12, 0, 0, "2005-07-23"},
      {23, 7, 2005, 3, 0, 0, "2005-07-22"},    {1, 1, 2005, 11, 0, 0, "2004-12-31"},
      {1, 3, 2004, 6, 0, 0, "2004-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.night);
    setNow(c.day, c.month, c.year, c.hours, c.minutes, c.seconds);
    const std::string path = nightFile(c.night);
    append(path, "held\n");
    // The name the source chose is visible only in the line it prints while opening, so the
    // capture has to be running before the constructor.
    testing::internal::CaptureStdout();
    TeskMessageSource source(base.c_str(), &now);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "opening: " + path + "\n");
    EXPECT_TRUE(source.isValid());
    std::filesystem::remove(path);
  }
}

TEST_F(DailyFileSource, MissingFileIsAnnouncedAndLeavesTheSourceClosed) {
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  // The opening line is printed even when there is no file to open, so it is no sign of success;
  // isValid tells that.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "opening: " + nightFile("2005-07-22") + "\n");
  EXPECT_FALSE(source.isValid());
  EXPECT_EQ(poll(source).result, -1);
  EXPECT_EQ(poll(source).text, "untouched");
}

TEST_F(DailyFileSource, SwitchesToTheNewNightOnceTheOldFileIsQuiet) {
  setNow(23, 7, 2005, 11, 0, 0);
  const std::string oldFile = nightFile("2005-07-22");
  const std::string newFile = nightFile("2005-07-23");
  append(oldFile, "before\n");
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_TRUE(source.isValid());
  // These lines exist before the switch, yet they must all arrive: skipping what a file already
  // holds applies to the first open, not to the new night's file.
  append(newFile, "new1\nnew2\n");

  // The source was given a pointer to now, so moving the clock here takes effect at its next poll.
  setNow(23, 7, 2005, 12, 0, 0);
  append(oldFile, "old\n");
  EXPECT_EQ(poll(source).text, "old\n");  // not quiet: no switch yet

  testing::internal::CaptureStdout();
  // The poll that switches delivers nothing itself. A caller sees 0, as on a quiet poll, and gets
  // the new file's lines from the next one.
  const Poll switching = poll(source);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "opening: " + newFile + "\n");
  EXPECT_EQ(switching.result, 0);
  EXPECT_EQ(switching.text, "untouched");
  ASSERT_TRUE(source.isValid());

  const Poll first = poll(source);
  EXPECT_EQ(first.result, 10);
  EXPECT_EQ(first.text, "new1\nnew2\n");
  // The old file is still read for a while (see RetiringLateLines); once that is over, only
  // the new one.
  setNow(23, 7, 2005, 12, 1, 0);
  EXPECT_EQ(drain(source), "");
  append(oldFile, "too late\n");
  append(newFile, "new3\n");
  EXPECT_EQ(drain(source), "new3\n");
}

TEST_F(DailyFileSource, StaysOnTheOldNightWhileTheNewFileIsMissing) {
  setNow(23, 7, 2005, 11, 0, 0);
  const std::string oldFile = nightFile("2005-07-22");
  append(oldFile, "before\n");
  TeskMessageSource source(base.c_str(), &now);
  setNow(23, 7, 2005, 13, 0, 0);

  testing::internal::CaptureStdout();
  const Poll p = poll(source);
  // The missing new file is not even announced, unlike in the constructor, and the old one stays
  // open so that its late lines still arrive.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(p.result, 0);
  EXPECT_TRUE(source.isValid());
  append(oldFile, "late\n");
  EXPECT_EQ(drain(source), "late\n");

  append(nightFile("2005-07-23"), "n\n");
  EXPECT_EQ(poll(source).result, 0);  // the switch
  EXPECT_EQ(drain(source), "n\n");
}

// The same day of the year a year later is another night.
TEST_F(DailyFileSource, SwitchesToTheSameDateOfTheNextYear) {
  append(nightFile("2005-07-22"), "old\n");
  TeskMessageSource source(base.c_str(), &now);
  // 22 July is the same day of the year in 2005 and 2006, so a comparison of nights that left out
  // the year would never switch here.
  setNow(23, 7, 2006, 3, 0, 0);
  append(nightFile("2006-07-22"), "a year on\n");
  EXPECT_EQ(poll(source).result, 0);
  EXPECT_EQ(drain(source), "a year on\n");
}

TEST_F(DailyFileSource, FileCreatedAfterAFailedOpenIsReadFromItsStart) {
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_FALSE(source.isValid());
  EXPECT_EQ(source.retryOpenSource(), -1);

  const std::string path = nightFile("2005-07-22");
  append(path, "l1\nl2\n");
  // No earlier open had succeeded, so whatever the file holds now was written while the source was
  // waiting, and none of it may be skipped.
  EXPECT_EQ(source.retryOpenSource(), 0);
  ASSERT_TRUE(source.isValid());
  EXPECT_EQ(drain(source), "l1\nl2\n");
}

TEST_F(DailyFileSource, NewNightFileFoundOnRetryIsReadFromItsStart) {
  // The source waited since before noon; the module started its new file after noon.
  setNow(23, 7, 2005, 11, 59, 0);
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_FALSE(source.isValid());
  setNow(23, 7, 2005, 12, 0, 30);
  append(nightFile("2005-07-23"), "first of the night\n");
  // The night is worked out again from the clock at each retry. The failed open looked for
  // 2005-07-22, while this one finds 2005-07-23.
  EXPECT_EQ(source.retryOpenSource(), 0);
  EXPECT_EQ(drain(source), "first of the night\n");
}

TEST_F(DailyFileSource, ReopeningAnOpenedSourceSkipsWhatIsThere) {
  const std::string path = nightFile("2005-07-22");
  append(path, "a\n");
  TeskMessageSource source(base.c_str(), &now);
  append(path, "b\n");
  EXPECT_EQ(source.closeSource(), 0);
  EXPECT_FALSE(source.isValid());
  EXPECT_EQ(poll(source).result, -1);
  // Since this source had been open before, the retry positions behind the last newline like a
  // first open. "b" was never polled and is lost; only "c" arrives.
  EXPECT_EQ(source.retryOpenSource(), 0);
  append(path, "c\n");
  EXPECT_EQ(drain(source), "c\n");
}

TEST_F(DailyFileSource, NullPathIsRefusedAndChangesNothing) {
  const std::string path = nightFile("2005-07-22");
  append(path, "a\n");
  TeskMessageSource source(base.c_str(), &now);
  ASSERT_TRUE(source.isValid());
  // The null path is refused before the open file is touched, so the source goes on reading where
  // it was.
  EXPECT_EQ(source.openSource(nullptr), -1);
  EXPECT_TRUE(source.isValid());
  append(path, "b\n");
  EXPECT_EQ(drain(source), "b\n");
  EXPECT_EQ(source.retryOpenSource(), 0);  // the base path is still the old one
  EXPECT_TRUE(source.isValid());

  TeskMessageSource closed;
  EXPECT_EQ(closed.openSource(nullptr), -1);
  EXPECT_FALSE(closed.isValid());
}

TEST_F(DailyFileSource, FollowsAWriterProcess) {
  const std::string path = nightFile("2005-07-22");
  append(path, "held\n");
  TeskMessageSource source(base.c_str(), &now);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    // The pieces break lines in the middle: "tw" and "o\nthr" have to be joined again, and "four"
    // stays without a newline until the parent adds one.
    const char* parts[] = {"one\n", "tw", "o\nthr", "ee\n", "four"};
    for (const char* part : parts) {
      // _exit ends the child without running the test framework's exit handlers or flushing output
      // buffers copied from the parent.
      if (fd < 0 || write(fd, part, strlen(part)) < 0) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  // Waiting for the child before the drain means that all its writes are in the file, so the
  // expected text does not depend on timing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(drain(source), "one\ntwo\nthree\n");
  append(path, "\n");
  EXPECT_EQ(drain(source), "four\n");
}

TEST_F(DailyFileSource, PollBuffersOfManyLinesKeepEveryLineInOrder) {
  const std::string path = nightFile("2005-07-22");
  append(path, "");
  TeskMessageSource source(base.c_str(), &now);
  std::string expected;
  // The 3000 lines come to 49890 characters, more than six poll buffers, so buffer ends fall
  // inside lines and the pieces have to be carried over in order.
  for (int i = 0; i < 3000; ++i) expected += "line number " + std::to_string(i) + "\n";
  append(path, expected);
  EXPECT_EQ(drain(source), expected);
}

}  // namespace
