// One input of the reader over real files and pipes written by the test: lines handed out
// whole across reads, the last unfinished line, lines too long for the buffer, the files read
// ahead of the input's own, a read that fails, and, when following, a file that was cut or
// renamed away and replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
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

// Every problem the input said, as "path: why".
std::vector<std::string> problemsOf(const RecordInput& input) {
  std::vector<std::string> said;
  for (const RecordInput::Problem& problem : input.problems()) {
    said.push_back(problem.path + ": " + problem.text);
  }
  return said;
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

// The files before the input's own are one stream with it, oldest first: the first from the
// offset given, an unfinished last line of each a line of its own, a line too long counted
// whichever file it is in, and a file that cannot be opened said and passed over.
TEST_F(RecordInputTest, FilesReadBeforeItsOwnComeFirstAsOneStream) {
  const std::string huge(RecordInput::BufferSize + 10, 'h');
  write("log.2", "passed over\nfrom here\nunfinished in log.2");
  write("log.1", huge + "\nafter the long one\n" + huge);
  write("log", "own\n" + huge + "\nown, last\n");
  RecordInput input(path("log"), false);
  ASSERT_EQ(0, input.open());
  input.readBefore({path("log.2"), path("log.3"), path("log.1")}, strlen("passed over\n"));
  RecordInput::FillResult last;
  EXPECT_EQ((std::vector<std::string>{"from here", "unfinished in log.2", "after the long one",
                                      "own", "own, last"}),
            linesNow(input, &last));
  EXPECT_EQ(RecordInput::Ended, last);
  EXPECT_EQ(3u, input.tooLong());
  EXPECT_EQ(std::vector<std::string>{path("log.3") + ": No such file or directory"},
            problemsOf(input));
}

// A read that fails ends the input and is said in problems(), whether it is of the input's own
// file or of one read before it (the kernel refuses to read address 0 of a process's memory).
TEST_F(RecordInputTest, AReadThatFailsIsSaid) {
  const std::string failing = "/proc/self/mem";
  RecordInput own(failing, false);
  ASSERT_EQ(0, own.open());
  RecordInput::FillResult last;
  EXPECT_EQ(std::vector<std::string>{}, linesNow(own, &last));
  EXPECT_EQ(RecordInput::Ended, last);
  EXPECT_EQ(std::vector<std::string>{failing + ": Input/output error"}, problemsOf(own));

  write("log", "own\n");
  RecordInput after(path("log"), false);
  ASSERT_EQ(0, after.open());
  after.readBefore({failing});
  EXPECT_EQ(std::vector<std::string>{"own"}, linesNow(after, &last));
  EXPECT_EQ(RecordInput::Ended, last);
  EXPECT_EQ(std::vector<std::string>{failing + ": Input/output error"}, problemsOf(after));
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

// A line too long in a renamed file counts, while the file is read and after it was let go.
TEST_F(RecordInputTest, ALineTooLongInARenamedFileCounts) {
  write("log", "one\n");
  RecordInput input(path("log"), true);
  ASSERT_EQ(0, input.open());
  EXPECT_EQ(std::vector<std::string>{"one"}, linesNow(input));
  ASSERT_EQ(0, rename(path("log").c_str(), path("log.1").c_str()));
  write("log", "new\n");
  EXPECT_TRUE(input.checkReplaced());
  EXPECT_EQ(std::vector<std::string>{"new"}, linesNow(input));
  // Written by the writer that has not let go of the renamed file yet.
  append("log.1", std::string(RecordInput::BufferSize + 10, 'h') + "\nlate\n");
  EXPECT_EQ(std::vector<std::string>{"late"}, linesNow(input));
  EXPECT_EQ(1u, input.tooLong());
  usleep(static_cast<useconds_t>(RecordInput::RenamedQuietMilliseconds + 300) * 1000);
  append("log", "newer\n");
  EXPECT_EQ(std::vector<std::string>{"newer"}, linesNow(input));
  EXPECT_EQ(1u, input.tooLong());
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
