// Where each module stands across restarts with TMS_STATE_FILE, in the situations a single
// position and a device-and-inode identity get wrong: a file deleted and created again on the
// freed inode, a module reading two nights' files in the minute after noon, a module still
// waiting for its file, kills while a module writes; and the state file as the program's own
// (never written over another file, one program per state file).  Each line a module writes
// arrives, and after an orderly stop none arrives twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/standing.h"

namespace {

using e2e::Program;
using e2e::TempDir;
using standing::lines;
using standing::start;
using standing::stopWith;

unsigned long inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Deleted while the program is down and created again under its name on the inode it had, as a
// retention script and a module starting anew do on ext4: the new file is read from its start.
TEST(KeptPositionsTest, AFileCreatedAgainOnItsOldInodeIsReadFromItsStart) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", state = dir / "state";
  const std::string file = module + "." + e2e::nightDate();
  std::vector<std::string> before;
  e2e::appendTo(file, lines("old", 12, before));
  size_t mark = syslog.mark();
  std::unique_ptr<Program> program = start({module}, state);
  e2e::appendTo(file, standing::line("sent"));
  ASSERT_TRUE(syslog.waitForText(mark, "sent"));
  ASSERT_EQ(0, stopWith(*program, SIGTERM)) << program->err();

  const unsigned long inode = inodeOf(file);
  ASSERT_EQ(0, unlink(file.c_str()));
  // The file system hands out the freed inode again, maybe not to the very next file.
  bool reused = false;
  for (int i = 0; i < 2000 && !reused; ++i) {
    const std::string candidate = dir / ("candidate" + std::to_string(i));
    e2e::appendTo(candidate, "");
    if (inodeOf(candidate) == inode) reused = rename(candidate.c_str(), file.c_str()) == 0;
  }
  if (!reused) GTEST_SKIP() << "the file system gave inode " << inode << " to no new file";
  std::vector<std::string> texts;
  e2e::appendTo(file, lines("new", 20, texts));

  mark = syslog.mark();
  program = start({module}, state);
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  EXPECT_EQ(0, stopWith(*program, SIGTERM));
}

// In the minute after noon a module has two files: the new night's, read from its start, and
// the old night's, still written now and then.  An orderly stop at any moment of that minute
// and a start within it send each line once.
TEST(KeptPositionsTest, BothFilesOfTheMinuteAfterNoonAreKept) {
  const std::string library = e2e::fakeClockLibrary();
  ASSERT_FALSE(library.empty()) << "libfaketime not found (package faketime)";
  struct Case {
    const char* name;
    bool lateLineBeforeStop;  // the late line of the old file comes before the stop, else after
  };
  for (const Case& c : {Case{"a late old line, then the stop", true},
                        Case{"the stop, then a late old line", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::SyslogOutput syslog;
    const std::string module = dir / "mod", state = dir / "state";
    const std::string oldFile = module + ".2005-07-21", newFile = module + ".2005-07-22";
    e2e::appendTo(oldFile, standing::line("held", "11:59:50"));
    const size_t mark = syslog.mark();
    std::unique_ptr<Program> program = start(
        {module}, state, e2e::fakeClockEnvironment(library, {"FAKETIME=@2005-07-22 11:59:58"}));
    std::vector<std::string> texts;
    e2e::appendTo(newFile, lines("new night", 5, texts, "12:00:01"));
    ASSERT_TRUE(program->waitForOut("opening: " + newFile + "\n", 30)) << program->out();
    ASSERT_EQ(5u, syslog.waitFor(mark, 5).size());
    texts.push_back("late old line");
    if (c.lateLineBeforeStop) {
      e2e::appendTo(oldFile, standing::line(texts.back(), "12:00:03"));
      ASSERT_TRUE(syslog.waitForText(mark, texts.back()));
    }
    ASSERT_EQ(0, stopWith(*program, SIGTERM)) << program->err();
    if (!c.lateLineBeforeStop) e2e::appendTo(oldFile, standing::line(texts.back(), "12:00:04"));

    program = start({module}, state,
                    e2e::fakeClockEnvironment(library, {"FAKETIME=@2005-07-22 12:00:20"}));
    e2e::appendTo(newFile, lines("after the start", 1, texts, "12:00:21"));
    const standing::Tally t = standing::awaitTally(syslog, mark, texts);
    EXPECT_EACH_LINE_ONCE(t);
    EXPECT_EQ(0, stopWith(*program, SIGTERM));
  }
}

// A module whose file is missing at the stop waits for that night's file; when it appears while
// the program is down, the next start reads it from its start.
TEST(KeptPositionsTest, AFileThatAppearedWhileDownIsReadFromItsStart) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", state = dir / "state";
  std::unique_ptr<Program> program = start({module}, state);
  EXPECT_TRUE(program->waitForOut(module + " valid: 0\n"));
  ASSERT_EQ(0, stopWith(*program, SIGTERM)) << program->err();

  std::vector<std::string> texts;
  e2e::appendTo(module + "." + e2e::nightDate(), lines("written while down", 5, texts));
  const size_t mark = syslog.mark();
  program = start({module}, state);
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  EXPECT_EQ(0, stopWith(*program, SIGTERM));
}

// Killed at random moments while a module writes 100 lines a second: no line is lost, and each
// kill sends again at most the records of the poll that was in flight (one line, at this pace).
TEST(KeptPositionsTest, AKillSendsAgainAtMostThePollInFlight) {
  const int kills = 5;
  const double seconds = 6;
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", state = dir / "state";
  const std::string file = module + "." + e2e::nightDate();
  e2e::appendTo(file, standing::line("before the first start"));
  const size_t mark = syslog.mark();
  std::unique_ptr<Program> program = start({module}, state);
  std::atomic<long> written(0);
  std::thread writer([&] {
    const double end = testSupport::nowSeconds() + seconds;
    for (long n = 0; testSupport::nowSeconds() < end; ++n) {
      testSupport::appendTo(file, standing::line("seq " + std::to_string(n)));
      written = n + 1;
      testSupport::sleepSeconds(0.01);
    }
  });
  const unsigned randomBase = static_cast<unsigned>(time(nullptr));
  std::mt19937 random(randomBase);
  std::uniform_real_distribution<double> up(0.3, 1.2), down(0.05, 0.3);
  for (int i = 0; i < kills; ++i) {
    testSupport::sleepSeconds(up(random));
    // A kill before the first save would leave no entry: the next start is at the end.
    if (i == 0) {
      EXPECT_TRUE(testSupport::waitFor([&] { return e2e::fileSize(state) > 0; }));
    }
    kill(program->pid(), SIGKILL);
    program->waitExit();
    program.reset();
    testSupport::sleepSeconds(down(random));
    program = start({module}, state);
  }
  writer.join();
  std::vector<std::string> texts;
  for (long n = 0; n < written; ++n) texts.push_back("seq " + std::to_string(n));
  const standing::Tally t = standing::awaitTally(syslog, mark, texts, 30);
  std::printf("%d kills, %ld lines: %ld lost, %ld twice (random base %u)\n", kills,
              static_cast<long>(written), t.lost, t.twice, randomBase);
  EXPECT_EQ(0, t.lost) << t.describe();
  EXPECT_LE(t.twice, kills) << t.describe();
  EXPECT_EQ(0, t.strangers) << t.describe();
  EXPECT_EQ(0, stopWith(*program, SIGTERM));
}

// The state and metrics files are the program's own: a path that names a module's log is
// never written, whatever the program does before its stop.
TEST(KeptPositionsTest, AModuleLogNamedAsStateOrMetricsFileIsNeverWritten) {
  for (const char* variable : {"TMS_STATE_FILE", "TMS_METRICS_FILE"}) {
    SCOPED_TRACE(variable);
    TempDir dir;
    e2e::SyslogOutput syslog;
    const std::string night = "." + e2e::nightDate();
    const std::string other = dir / ("other" + night), module = dir / "mod";
    std::vector<std::string> unused;
    e2e::appendTo(other, lines("the other module's line", 20, unused));
    const std::string kept = e2e::readFile(other);
    e2e::appendTo(module + night, "");
    const size_t mark = syslog.mark();
    std::unique_ptr<Program> program = start({module}, "", {std::string(variable) + "=" + other});
    std::vector<std::string> texts;
    e2e::appendTo(module + night, lines("forwarded", 1, texts));
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
    EXPECT_EQ(0, stopWith(*program, SIGTERM));
    EXPECT_NE(std::string::npos, program->err().find(other)) << program->err();
    EXPECT_EQ(kept, e2e::readFile(other));
  }
}

// One program per state file: a second one on the same file says so and ends with status 1,
// and the first goes on.
TEST(KeptPositionsTest, ASecondProgramOnTheSameStateFileEndsWithStatusOne) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string night = "." + e2e::nightDate(), state = dir / "state";
  const std::string first = dir / "mod", second = dir / "b/mod";
  ASSERT_EQ(0, mkdir((dir / "b").c_str(), 0755));
  e2e::appendTo(first + night, "");
  e2e::appendTo(second + night, "");
  const size_t mark = syslog.mark();
  std::unique_ptr<Program> one = start({first}, state);
  std::vector<std::string> texts;
  e2e::appendTo(first + night, lines("first program", 1, texts));
  ASSERT_TRUE(syslog.waitForText(mark, texts.back()));
  ASSERT_TRUE(testSupport::waitFor([&] { return e2e::fileSize(state) > 0; }, 10));
  Program two({second}, {"TMS_STATE_FILE=" + state, "HOST=ws-stand"});
  EXPECT_EQ(1, two.waitExit(10)) << two.out() << two.err();
  EXPECT_NE(std::string::npos, two.err().find(state)) << two.err();

  e2e::appendTo(first + night, lines("first program after the second", 1, texts));
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  EXPECT_EQ(0, stopWith(*one, SIGTERM));
}

}  // namespace
