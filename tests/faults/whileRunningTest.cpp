// Where each module stands while the program runs and its surroundings misbehave: a file cut
// and written again before the program looks, a clock that jumps nights ahead, is briefly ahead
// or steps back across noon, one module named twice once its file appears, a rotation by rename
// and create, a service manager that reads no notifications, a noisy unrelated file beside a
// module's, and SIGHUP.  Each line a module writes arrives once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/standing.h"

namespace {

using e2e::Program;
using e2e::TempDir;
using standing::lines;
using standing::start;
using standing::stopWith;

// Replaces path's bytes as a module starting anew does: open with O_TRUNC, write at once.
void rewrite(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  close(fd);
}

// The file is cut and written again, longer than the position read so far, while the program
// waits between two rounds: it cannot be told from growth by its size, yet it is read anew.
TEST(WhileRunningTest, AFileCutAndWrittenAgainBeforeALookIsReadAnew) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
  std::vector<std::string> old;
  e2e::appendTo(file, lines("old", 3, old));
  std::unique_ptr<Program> program = start({module}, "");
  size_t mark = syslog.mark();
  e2e::appendTo(file, standing::line("sent"));
  ASSERT_TRUE(syslog.waitForText(mark, "sent"));

  mark = syslog.mark();
  std::vector<std::string> texts;
  const std::string fresh = lines("written again after the start of the module", 5, texts);
  ASSERT_TRUE(program->pauseBetweenRounds());
  rewrite(file, fresh);
  program->resume();
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  EXPECT_NE(std::string::npos, program->out().find("truncated: " + file + "\n")) << program->out();
}

// The clock while the program runs: nights skipped by a jump ahead are read night by night; a
// night tried while the clock was ahead does not keep the module from the clock's night once
// the clock is back; a file left when the clock steps back across noon is followed again.
TEST(WhileRunningTest, EveryNightsFileIsReadWhateverTheClockDoes) {
  const std::string library = e2e::fakeClockLibrary();
  ASSERT_FALSE(library.empty()) << "libfaketime not found (package faketime)";
  struct Step {
    int day, hours, minutes, seconds;  // the clock is set to 2005-07-<day> hh:mm:ss
    const char* night;                 // then lines go to mod.<night> (none when null)
    const char* text;
    int count;
    double settleSeconds;  // the program runs this long on the clock before the lines
  };
  struct Case {
    const char* name;
    Step boot;  // the clock at the start, and the lines already there
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"two nights ahead",
       {21, 10, 0, 0, "2005-07-20", "held", 0, 0},
       {{21, 10, 0, 1, "2005-07-20", "before the jump", 2, 0},
        {21, 10, 0, 2, "2005-07-21", "skipped night", 5, 0},
        {21, 10, 0, 3, "2005-07-22", "tonight", 3, 0},
        {23, 10, 0, 0, nullptr, "", 0, 0}}},
      {"three hours ahead for three seconds",
       {22, 11, 59, 0, nullptr, "", 0, 0},
       {{22, 14, 59, 0, nullptr, "", 0, 3}, {22, 11, 59, 5, "2005-07-21", "back on time", 3, 1.5}}},
      {"ahead at the start",
       {22, 15, 0, 0, nullptr, "", 0, 0},
       {{22, 11, 59, 5, "2005-07-21", "corrected", 3, 2}}},
      {"stepped back across noon",
       {22, 11, 59, 40, "2005-07-21", "held", 0, 0},
       {{22, 11, 59, 41, "2005-07-21", "before noon", 10, 0},
        {22, 12, 0, 10, "2005-07-22", "after noon", 5, 0},
        {22, 12, 1, 30, nullptr, "", 0, 1.5},  // the old file's minute is over
        {22, 11, 59, 40, "2005-07-21", "stepped back", 10, 1.5},
        {22, 12, 0, 20, "2005-07-22", "noon again", 6, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::SyslogOutput syslog;
    const std::string module = dir / "mod";
    const standing::SteppedClock clock(dir / "clock", library);
    clock.set(c.boot.day, c.boot.hours, c.boot.minutes, c.boot.seconds);
    if (c.boot.night != nullptr) {
      e2e::appendTo(module + "." + c.boot.night, standing::line(c.boot.text, "10:00:00"));
    }
    const size_t mark = syslog.mark();
    std::unique_ptr<Program> program = start({module}, "", clock.environment());
    std::vector<std::string> texts;
    for (const Step& s : c.steps) {
      clock.set(s.day, s.hours, s.minutes, s.seconds);
      testSupport::sleepSeconds(s.settleSeconds);
      if (s.night == nullptr) continue;
      char time[16];
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", s.hours, s.minutes, s.seconds);
      e2e::appendTo(module + "." + s.night, lines(s.text, s.count, texts, time));
      // Those lines are read (or missed) before the clock moves on.
      testSupport::waitFor([&] { return standing::tally(syslog, mark, texts).lost == 0; }, 3);
    }
    SCOPED_TRACE(program->out() + program->err());
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  }
}

// One module file named twice, when its directory or its file appears only after the start:
// followed once all the same.
TEST(WhileRunningTest, AModuleNamedTwiceIsFollowedOnceWhenItsFileAppearsLater) {
  const std::string night = "." + e2e::nightDate();
  struct Case {
    const char* name;
    std::vector<std::string> args;  // below the temporary directory
    bool linkedFile;                // 'alias.<night>' links to 'sub/mod.<night>'
  };
  for (const Case& c : {Case{"a directory spelled two ways", {"sub/mod", "sub/./mod"}, false},
                        Case{"a linked daily file", {"sub/mod", "alias"}, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::SyslogOutput syslog;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(dir / a);
    const size_t mark = syslog.mark();
    std::unique_ptr<Program> program = start(args, "");
    ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
    const std::string file = dir / ("sub/mod" + night);
    e2e::appendTo(file, "");
    if (c.linkedFile) {
      ASSERT_EQ(0, symlink(file.c_str(), (dir / ("alias" + night)).c_str()));
    }
    std::vector<std::string> texts;
    // Both names have found the file by the time the lines come: the one-second round passes.
    testSupport::sleepSeconds(2.5);
    e2e::appendTo(file, lines("written once", 3, texts));
    SCOPED_TRACE(program->out());
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  }
}

// A rotation by rename and create: the module goes on writing the renamed file for a second
// before it opens the new one, and those lines arrive too.
TEST(WhileRunningTest, LinesOfAFileRenamedAwayArriveWhileItsWriterCatchesUp) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
  std::vector<std::string> texts;
  e2e::appendTo(file, standing::line("held"));
  const size_t mark = syslog.mark();
  std::unique_ptr<Program> program = start({module}, "");
  e2e::appendTo(file, lines("before the rotation", 3, texts));
  ASSERT_EQ(0, rename(file.c_str(), (file + ".1").c_str()));
  e2e::appendTo(file, lines("in the new file", 1, texts));
  ASSERT_TRUE(syslog.waitForText(mark, texts.back()));
  for (int i = 0; i < 4; ++i) {
    e2e::appendTo(file + ".1", lines("late in the renamed file " + std::to_string(i), 1, texts));
    testSupport::sleepSeconds(0.3);
  }
  e2e::appendTo(file, lines("after the writer reopened", 2, texts));
  SCOPED_TRACE(program->out());
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
}

// A service manager whose notification socket is full: forwarding goes on and SIGTERM ends the
// program with status 0.
TEST(WhileRunningTest, AFullNotificationSocketHoldsNothingUp) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string socketPath = dir / "notify";
  const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(manager, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(0, bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // Filled up to the queue's limit and never read.  One sender's buffer may run full before
  // the queue does: senders are added until a fresh one cannot send a single datagram.
  std::vector<int> fillers;
  bool full = false;
  while (!full && fillers.size() < 64) {
    fillers.push_back(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int queued = 0;
    while (sendto(fillers.back(), "STATUS=x", 8, 0, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == 8)
      ++queued;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    full = queued == 0;
  }
  ASSERT_TRUE(full);

  const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
  e2e::appendTo(file, "");
  const size_t mark = syslog.mark();
  std::unique_ptr<Program> program =
      start({module}, "", {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=200000"});
  std::vector<std::string> texts;
  e2e::appendTo(file, lines("forwarded", 20, texts));
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  EXPECT_EQ(0, stopWith(*program, SIGTERM, 10)) << program->err();
  for (const int filler : fillers) close(filler);
  close(manager);
}

// A neighbour writes an unrelated file in the module's directory tens of thousands of times:
// the program does not wake for it.  Its wake-ups are counted as the voluntary context switches
// it makes (each wait that blocks is one), against the neighbour's writes; the CPU beside
// `tail -F | logger` is left to the benchmarks.
TEST(WhileRunningTest, ANoisyUnrelatedFileDoesNotWakeTheProgram) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
  e2e::appendTo(file, "");
  std::unique_ptr<Program> program = start({module}, "");
  const auto switches = [&] {
    std::ifstream status("/proc/" + std::to_string(program->pid()) + "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" && status >> value) break;
    }
    return value;
  };
  const long before = switches();
  const int noise = open((dir / "noise.csv").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(noise, 0);
  const int writes = 40000;
  for (int i = 0; i < writes; ++i) {
    ASSERT_EQ(1, write(noise, "x", 1));
    if (i % 40 == 39) testSupport::sleepSeconds(0.001);  // some 30,000 writes a second
  }
  close(noise);
  const long wakeups = switches() - before;
  std::printf("%d writes of the neighbour, %ld wake-ups of the program\n", writes, wakeups);
  // The one-second rounds over the time of the noise, and a few to spare.
  EXPECT_LE(wakeups, 20 + writes / 1000) << "wake-ups for " << writes << " unrelated writes";

  const size_t mark = syslog.mark();
  std::vector<std::string> texts;
  e2e::appendTo(file, lines("after the noise", 1, texts));
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
}

// SIGHUP, as operators and rotation tools send it: the program goes on, writes its status lines
// and, at the stop, saves its positions.
TEST(WhileRunningTest, SighupDoesNotEndTheProgram) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
  e2e::appendTo(file, "");
  const size_t mark = syslog.mark();
  std::unique_ptr<Program> program = start({module}, dir / "state");
  kill(program->pid(), SIGHUP);
  EXPECT_TRUE(program->waitForOut("status: modules=1 ", 10)) << program->out();
  std::vector<std::string> texts;
  e2e::appendTo(file, lines("after the hangup", 2, texts));
  EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
  EXPECT_EQ(0, stopWith(*program, SIGTERM));
  EXPECT_NE(std::string::npos, e2e::readFile(dir / "state").find("\nend "));
}

}  // namespace
