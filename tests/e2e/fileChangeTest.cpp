// The whole program while another process cuts, deletes, recreates and renames the module files
// it follows, floods their directory with unrelated files, or creates a module's file only after
// the start: every line written to the module's file from then on arrives.  The wake-up itself
// (which event marks which module) is proven by the watch's own tests; here only what arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

// A line of the module's file whose record ends in text.
std::string line(const std::string& text) { return "10:00:00.000 [Info] " + text + "\n"; }

// A line that is no log line (no record), long enough that each shorter content written over
// the file after it counts as cut.
std::string padding() { return std::string(300, '#') + "\n"; }

// Writes text to path from scratch, as a module that opens its file with O_TRUNC.
void writeTruncating(const std::string& path, const std::string& text) {
  ASSERT_TRUE(e2e::writeFile(path, text)) << path;
}

class FileChangeTest : public e2e::ProgramSuite {
 protected:
  static void SetUpTestSuite() {
    prepare();
    e2e::appendTo(file("m"), padding() + line("held before start"));
    program = new Program({*dir / "m", *dir / "late"});
    ASSERT_TRUE(program->waitForOut(*dir / "late valid: 0\n")) << program->err();
  }
  // Appends a line to m and waits for its record, so that the program has read m up to here.
  static void settle(const std::string& text) {
    const size_t mark = syslog->mark();
    e2e::appendTo(file("m"), padding() + line(text));
    ASSERT_TRUE(syslog->waitForText(mark, text));
  }
};

TEST_F(FileChangeTest, TruncatedFileIsReadAgainFromItsStart) {
  settle("before the cut");
  const size_t mark = syslog->mark();
  writeTruncating(file("m"), line("first after the cut") + line("second after the cut"));
  std::vector<Record> records = syslog->waitFor(mark, 2);
  ASSERT_EQ(2u, records.size()) << program->out();
  EXPECT_NE(std::string::npos, records[0].text.find("first after the cut"));
  EXPECT_NE(std::string::npos, records[1].text.find("second after the cut"));
  EXPECT_TRUE(program->waitForOut("truncated: " + file("m") + "\n"));
  // Lines appended after the new start go on arriving, each once.
  const size_t later = syslog->mark();
  e2e::appendTo(file("m"), line("appended after the cut"));
  records = syslog->waitFor(later, 1);
  ASSERT_EQ(1u, records.size());
  EXPECT_NE(std::string::npos, records[0].text.find("appended after the cut"));
}

TEST_F(FileChangeTest, ReplacedFileIsFollowedUnderItsName) {
  const std::string other = *dir / "elsewhere";
  struct Case {
    const char* what;
    void (*replace)(const std::string& path, const std::string& other, const std::string& text);
  };
  const Case cases[] = {
      {"deleted and created again",
       [](const std::string& path, const std::string&, const std::string& text) {
         ASSERT_EQ(0, unlink(path.c_str()));
         e2e::appendTo(path, text);
       }},
      {"another file renamed over it",
       [](const std::string& path, const std::string& other, const std::string& text) {
         e2e::writeFile(other, text);
         ASSERT_EQ(0, rename(other.c_str(), path.c_str()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settle(std::string("before: ") + c.what);
    const size_t opened = e2e::occurrences(program->out(), "opening: " + file("m") + "\n");
    const size_t mark = syslog->mark();
    c.replace(file("m"), other, line(std::string("new file: ") + c.what));
    ASSERT_TRUE(syslog->waitForText(mark, std::string("new file: ") + c.what)) << program->out();
    EXPECT_EQ(1u, syslog->since(mark).size());
    EXPECT_EQ(opened + 1, e2e::occurrences(program->out(), "opening: " + file("m") + "\n"));
  }
}

TEST_F(FileChangeTest, DeletedFileStillWrittenIsReadUntilItIsCreatedAgain) {
  settle("before the deletion");
  const int module = open(file("m").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(module, 0);
  ASSERT_EQ(0, unlink(file("m").c_str()));
  size_t mark = syslog->mark();
  const std::string late = line("through the open descriptor");
  ASSERT_EQ(static_cast<ssize_t>(late.size()), write(module, late.data(), late.size()));
  ASSERT_TRUE(syslog->waitForText(mark, "through the open descriptor"));
  close(module);

  mark = syslog->mark();
  e2e::appendTo(file("m"), line("in the file created again"));
  ASSERT_TRUE(syslog->waitForText(mark, "in the file created again")) << program->out();
  EXPECT_EQ(1u, syslog->since(mark).size());
}

TEST_F(FileChangeTest, ModuleFileCreatedAfterTheStartIsReadWhole) {
  const size_t mark = syslog->mark();
  e2e::appendTo(file("late"), line("late one") + line("late two"));
  std::vector<Record> records = syslog->waitFor(mark, 2);
  ASSERT_EQ(2u, records.size());
  EXPECT_NE(std::string::npos, records[0].text.find("late one"));
  EXPECT_NE(std::string::npos, records[1].text.find("late two"));
}

// Another process creates, writes and deletes thousands of files beside the module's: the
// module's lines all arrive in order, and none of those files is opened.
TEST_F(FileChangeTest, UnrelatedFilesInTheDirectoryNeitherStarveNorGetRead) {
  const std::string noise = *dir / "noise";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 5000; ++i) {
      const std::string path = noise + std::to_string(i % 50);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0 || write(fd, "10:00:00.000 [Info] noise\n", 26) != 26) _exit(1);
      close(fd);
      if (i % 7 == 0) unlink(path.c_str());
    }
    _exit(0);
  }
  const size_t mark = syslog->mark();
  const int lines = 50;
  for (int i = 0; i < lines; ++i) e2e::appendTo(file("m"), line("busy " + std::to_string(i)));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<Record> records = syslog->waitFor(mark, lines);
  ASSERT_EQ(static_cast<size_t>(lines), records.size());
  for (int i = 0; i < lines; ++i) {
    const std::string text = "busy " + std::to_string(i);
    EXPECT_EQ(text, records[i].text.substr(records[i].text.size() - text.size()));
  }
  EXPECT_EQ(std::string::npos, program->out().find("noise")) << program->out();
}

TEST(FileChangeLimitTest, ModulesBeyondTheWatchLimitAreStillFollowed) {
  TempDir dir;
  SyslogOutput syslog;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  const std::string date = e2e::nightDate();
  e2e::appendTo(dir / ("a/p." + date), line("held in p"));
  e2e::appendTo(dir / ("b/q." + date), line("held in q"));
  // Three watches: both directories and a's file get them; b's file does not, so its writes
  // are left to the one-second round.
  Program program({dir / "a/p", dir / "b/q"}, {"TMS_TEST_MAX_WATCHES=3"});
  ASSERT_TRUE(program.waitForOut(dir / "b/q valid: 1\n"));
  ASSERT_TRUE(program.waitForErr("cannot watch " + dir / "b/q" + " for changes"));
  const size_t mark = syslog.mark();
  for (int i = 0; i < 3; ++i) {
    e2e::appendTo(dir / ("b/q." + date), line("unwatched " + std::to_string(i)));
    e2e::appendTo(dir / ("a/p." + date), line("watched " + std::to_string(i)));
  }
  std::vector<Record> records = syslog.waitFor(mark, 6);
  ASSERT_EQ(6u, records.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(syslog.hasText(mark, "unwatched " + std::to_string(i)));
    EXPECT_TRUE(syslog.hasText(mark, " watched " + std::to_string(i)));
  }
  // Said once, not at every round.
  EXPECT_EQ(1u, e2e::occurrences(program.err(), "cannot watch"));
}

// The print-only loop waits and wakes in the same way.
TEST(FileChangePrintOnlyTest, CutAndLateFilesArePrinted) {
  TempDir dir;
  const std::string date = e2e::nightDate();
  const std::string path = dir / ("m." + date);
  e2e::appendTo(path, padding() + line("held before start"));
  Program program({"-printOnly", dir / "m", dir / "late"});
  ASSERT_TRUE(program.waitForOut(dir / "late valid: 0\n"));
  e2e::appendTo(path, line("before the cut"));
  ASSERT_TRUE(program.waitForOut(line("before the cut")));
  writeTruncating(path, line("after the cut"));
  ASSERT_TRUE(program.waitForOut(line("after the cut"))) << program.out();
  EXPECT_NE(std::string::npos, program.out().find("truncated: " + path + "\n"));
}

}  // namespace
