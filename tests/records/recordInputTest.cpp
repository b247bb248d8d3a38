// One input of the reader over real files and pipes written by the test: lines handed out
// whole across reads, the last unfinished line, lines too long for the buffer, and, when
// following, a file that was cut or renamed away and replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "records/recordInput.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

// Every line the input gives until it has nothing now (or has ended).
std::vector<std::string> linesNow(RecordInput& input, RecordInput::FillResult* last = nullptr) {
  std::vector<std::string> lines;
  const char* line;
  size_t length;
  for (;;) {
    while (input.nextLine(line, length)) lines.emplace_back(line, length);
    const RecordInput::FillResult result = input.fill();
    if (result != RecordInput::Data) {
      if (last != nullptr) *last = result;
      return lines;
    }
  }
}

class RecordInputTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir / name; }
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testSupport::writeFile(path(name), text));
  }
  void append(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testSupport::appendTo(path(name), text));
  }
  TempDir dir{"tms-input"};
};

TEST_F(RecordInputTest, LinesAcrossReadsAndAnUnfinishedLastLine) {
  // Lines that cross the buffer's edges: the buffer is refilled several times.
  std::vector<std::string> expected;
  std::string text;
  for (int i = 0; text.size() < 3 * RecordInput::BufferSize; ++i) {
    expected.push_back("line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x'));
    text += expected.back() + "\n";
  }
  expected.push_back("");  // an empty line is a line
  expected.push_back("last, without newline");
  text += "\nlast, without newline";
  write("log", text);
  RecordInput input(path("log"), false);
  ASSERT_EQ(0, input.open());
  RecordInput::FillResult last;
  EXPECT_EQ(expected, linesNow(input, &last));
  EXPECT_EQ(RecordInput::Ended, last);
  EXPECT_EQ(0u, input.tooLong());
}

TEST_F(RecordInputTest, ALineLongerThanTheBufferIsDroppedAndCounted) {
  const std::string huge(RecordInput::BufferSize * 2 + 10, 'h');
  write("log", "before\n" + huge + "\nafter\n" + huge);
  RecordInput input(path("log"), false);
  ASSERT_EQ(0, input.open());
  EXPECT_EQ((std::vector<std::string>{"before", "after"}), linesNow(input));
  EXPECT_EQ(2u, input.tooLong());
}

TEST_F(RecordInputTest, OpenFailuresGiveTheErrorNumber) {
  RecordInput missing(path("missing"), false);
  EXPECT_EQ(ENOENT, missing.open());
  write("locked", "x\n");
  ASSERT_EQ(0, chmod(path("locked").c_str(), 0));
  RecordInput locked(path("locked"), false);
  // root reads it anyway; anyone else gets EACCES
  EXPECT_EQ(geteuid() == 0 ? 0 : EACCES, locked.open());
}

TEST_F(RecordInputTest, FollowingAGrowingFileKeepsAnUnfinishedLineUntilItsEnd) {
  write("log", "one\ntw");
  RecordInput input(path("log"), true);
  ASSERT_EQ(0, input.open());
  RecordInput::FillResult last;
  EXPECT_EQ(std::vector<std::string>{"one"}, linesNow(input, &last));
  EXPECT_EQ(RecordInput::Waiting, last);
  EXPECT_FALSE(input.checkReplaced());
  append("log", "o\nthree\n");
  EXPECT_EQ((std::vector<std::string>{"two", "three"}), linesNow(input, &last));
  EXPECT_EQ(RecordInput::Waiting, last);
}

TEST_F(RecordInputTest, FollowingAFileThatWasCutStartsOver) {
  write("log", "one\ntwo\n");
  RecordInput input(path("log"), true);
  ASSERT_EQ(0, input.open());
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), linesNow(input));
  ASSERT_EQ(0, truncate(path("log").c_str(), 0));
  append("log", "new\n");
  EXPECT_TRUE(input.checkReplaced());
  EXPECT_EQ(std::vector<std::string>{"new"}, linesNow(input));
  EXPECT_FALSE(input.checkReplaced());
}

// The writer goes on writing into the renamed file until it lets go of it (rsyslogd until it has
// handled its HUP): that file is read on beside the new one, its unfinished line finished
// there, until nothing came to it for a while and the new file grew.
TEST_F(RecordInputTest, FollowingAFileRenamedAwayReadsItUntilItsWriterLetsGo) {
  write("log", "one\n");
  RecordInput input(path("log"), true);
  ASSERT_EQ(0, input.open());
  EXPECT_EQ(std::vector<std::string>{"one"}, linesNow(input));
  // Written to the old file after the last read, and the new file not there yet: the old one
  // is read on.
  append("log", "two\n");
  ASSERT_EQ(0, rename(path("log").c_str(), path("log.1").c_str()));
  EXPECT_FALSE(input.checkReplaced());
  EXPECT_EQ(std::vector<std::string>{"two"}, linesNow(input));
  append("log.1", "three, unfinished");
  write("log", "first of the new\n");
  EXPECT_TRUE(input.checkReplaced());
  EXPECT_EQ(std::vector<std::string>{"first of the new"}, linesNow(input));
  EXPECT_FALSE(input.checkReplaced());
  append("log.1", ", finished late\n");
  append("log", "second of the new\n");
  EXPECT_EQ((std::vector<std::string>{"three, unfinished, finished late", "second of the new"}),
            linesNow(input));
  append("log.1", "last, unfinished");
  append("log", "third of the new\n");
  EXPECT_EQ(std::vector<std::string>{"third of the new"}, linesNow(input));
  // Quiet for long enough while the new one grew: read to its end and let go.
  usleep(static_cast<useconds_t>(RecordInput::RenamedQuietMilliseconds + 300) * 1000);
  append("log", "fourth of the new\n");
  EXPECT_EQ((std::vector<std::string>{"last, unfinished", "fourth of the new"}), linesNow(input));
  append("log.1", "after it was let go\n");
  EXPECT_EQ(std::vector<std::string>{}, linesNow(input));
}

// A renamed file that stays quiet is kept while the new one does not grow: a writer that has
// not let go yet may still write into it.
TEST_F(RecordInputTest, ARenamedFileIsKeptWhileTheNewOneHasNotGrown) {
  write("log", "one\n");
  RecordInput input(path("log"), true);
  ASSERT_EQ(0, input.open());
  EXPECT_EQ(std::vector<std::string>{"one"}, linesNow(input));
  ASSERT_EQ(0, rename(path("log").c_str(), path("log.1").c_str()));
  write("log", "");
  EXPECT_TRUE(input.checkReplaced());
  EXPECT_EQ(std::vector<std::string>{}, linesNow(input));
  usleep(static_cast<useconds_t>(RecordInput::RenamedQuietMilliseconds + 300) * 1000);
  EXPECT_EQ(std::vector<std::string>{}, linesNow(input));
  append("log.1", "late, after a long quiet\n");
  EXPECT_EQ(std::vector<std::string>{"late, after a long quiet"}, linesNow(input));
}

TEST_F(RecordInputTest, FollowingANamedPipeWaitsForTheNextWriter) {
  ASSERT_EQ(0, mkfifo(path("pipe").c_str(), 0600));
  RecordInput input(path("pipe"), true);
  ASSERT_EQ(0, input.open());  // does not wait for a writer
  EXPECT_EQ(RecordInput::NamedPipe, input.kind());
  RecordInput::FillResult last;
  EXPECT_TRUE(linesNow(input, &last).empty());
  EXPECT_EQ(RecordInput::Waiting, last);
  for (const char* text : {"from the first writer\n", "from the second writer\n"}) {
    const int writer = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(static_cast<ssize_t>(strlen(text)), ::write(writer, text, strlen(text)));
    close(writer);
    EXPECT_EQ(std::vector<std::string>{std::string(text, strlen(text) - 1)}, linesNow(input, &last));
    EXPECT_EQ(RecordInput::Waiting, last);
  }
}

}  // namespace
