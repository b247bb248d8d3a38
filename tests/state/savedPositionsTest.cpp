// The whole program with TMS_STATE_FILE: restarts by SIGTERM and by SIGKILL while a module
// writes, what each module reads after a stop (file grown, replaced, cut shorter, a module new
// or gone, a noon, two nights or a season passed), bad state files and a full state file
// system, the exit status of an orderly stop in both modes, and the system calls of quiet
// rounds.
//
// The restart test runs 5 restarts of each kind over 8 s of writing; with TMS_RESTART_FULL=1 it
// runs the full length: 20 restarts of each kind over 30 s (see README, "Running as a service").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/e2e.h"
#include "tests/support/waiting.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::TempDir;

const char Header[] = "tmsTest-state 2\n";

// The program on modules with positions kept in state.
std::unique_ptr<Program> start(const std::vector<std::string>& modules, const std::string& state,
                               std::vector<std::string> env = {}) {
  env.push_back("TMS_STATE_FILE=" + state);
  env.push_back("HOST=ws-state");
  std::unique_ptr<Program> program(new Program(modules, env));
  for (const std::string& module : modules) {
    if (!program->waitForOut(module + " valid: ")) {
      ADD_FAILURE() << "no start-up line for " << module << "\n" << program->out();
    }
  }
  return program;
}

// SIGTERM, then the exit status (-1: no normal exit in time).
int stopWith(Program& program, int signal) {
  kill(program.pid(), signal);
  return program.waitExit();
}

// The texts after "<module> <module> " of the records since mark, e.g. "seq 12".
std::vector<std::string> texts(const e2e::SyslogOutput& syslog, size_t mark) {
  std::vector<std::string> out;
  for (const Record& r : syslog.since(mark)) {
    const size_t at = r.text.find(" mod mod ");
    out.push_back(at == std::string::npos ? r.text : r.text.substr(at + 9));
  }
  return out;
}

std::string line(const std::string& text) { return "12:00:00.000 [Info] " + text + "\n"; }

struct RestartFigures {
  long lines = 0;       // written by the module
  long records = 0;     // arrived
  long missing = 0;     // lines that never arrived
  long duplicates = 0;  // records beyond the first of their line
  bool inOrder = true;  // first arrivals in the order written
};

// A module writes 100 lines a second for `seconds` while the program is stopped with `signal`
// and started again `restarts` times at random moments; the last run waits for every line.
RestartFigures restartWhileWriting(int signal, int restarts, double seconds, unsigned randomBase) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod";
  const std::string file = module + "." + e2e::nightDate();
  const std::string state = dir / "state";
  e2e::appendTo(file, line("before the first start"));
  const size_t mark = syslog.mark();

  std::unique_ptr<Program> program = start({module}, state);
  std::atomic<long> written(0);
  std::atomic<bool> writing(true);
  std::thread writer([&] {
    const double end = testSupport::nowSeconds() + seconds;
    for (long n = 0; testSupport::nowSeconds() < end; ++n) {
      testSupport::appendTo(file, line("seq " + std::to_string(n)));
      written = n + 1;
      testSupport::sleepSeconds(0.01);
    }
    writing = false;
  });
  std::mt19937 random(randomBase);
  const double slot = seconds / (restarts + 1);
  std::uniform_real_distribution<double> up(0.1, slot * 1.5), down(0.05, 0.5);
  for (int i = 0; i < restarts; ++i) {
    testSupport::sleepSeconds(up(random));
    // A kill before the first save would leave no entry: the next start is at the end.
    if (i == 0) {
      EXPECT_TRUE(testSupport::waitFor([&] { return e2e::fileSize(state) > 0; }));
    }
    const int status = stopWith(*program, signal);
    if (signal == SIGTERM) {
      EXPECT_EQ(0, status) << "restart " << i << "\n" << program->err();
    }
    program.reset();
    testSupport::sleepSeconds(down(random));
    program = start({module}, state);
  }
  writer.join();

  RestartFigures figures;
  figures.lines = written;
  std::vector<int> seen;
  testSupport::waitFor(
      [&] {
        seen.assign(figures.lines, 0);
        long distinct = 0;
        for (const std::string& t : texts(syslog, mark)) {
          if (t.compare(0, 4, "seq ") != 0) continue;
          const long n = std::stol(t.substr(4));
          if (n >= 0 && n < figures.lines && seen[n]++ == 0) ++distinct;
        }
        return distinct == figures.lines;
      },
      120, 200);
  long next = 0;  // the line whose first arrival is due
  for (const std::string& t : texts(syslog, mark)) {
    if (t.compare(0, 4, "seq ") != 0) continue;
    const long n = std::stol(t.substr(4));
    ++figures.records;
    if (n == next) {
      ++next;
    } else if (n > next) {
      figures.inOrder = false;
      next = n + 1;
    }
  }
  for (long n = 0; n < figures.lines; ++n) {
    if (seen[n] == 0) ++figures.missing;
  }
  figures.duplicates = figures.records - (figures.lines - figures.missing);
  EXPECT_EQ(0, stopWith(*program, SIGTERM)) << program->err();
  return figures;
}

TEST(SavedPositionsTest, RestartsLoseNoLineAndAnOrderlyStopSendsNoneTwice) {
  const bool full = getenv("TMS_RESTART_FULL") != nullptr;
  const int restarts = full ? 20 : 5;
  const double seconds = full ? 30 : 8;
  const unsigned randomBase = static_cast<unsigned>(time(nullptr));
  for (const int signal : {SIGTERM, SIGKILL}) {
    const RestartFigures f = restartWhileWriting(signal, restarts, seconds, randomBase);
    const char* name = signal == SIGTERM ? "SIGTERM" : "SIGKILL";
    std::printf(
        "%s: %d restarts, %ld lines, %ld records, %ld missing, %ld duplicates (random base %u)\n",
        name, restarts, f.lines, f.records, f.missing, f.duplicates, randomBase);
    SCOPED_TRACE(name);
    EXPECT_GT(f.lines, 0);
    EXPECT_EQ(0, f.missing);
    EXPECT_TRUE(f.inOrder);
    if (signal == SIGTERM) {
      EXPECT_EQ(0, f.duplicates);
    }
    // At most what was sent since the last save before each kill: about a second of lines.
    if (signal == SIGKILL) {
      EXPECT_LE(f.duplicates, restarts * 150L);
    }
  }
}

// What each module reads after a stop, by what happened to its file while the program was
// down; a module dropped from the command line loses its entry at the next save.
TEST(SavedPositionsTest, EachModuleStartsAsItsFileFaredWhileDown) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string night = "." + e2e::nightDate();
  const std::string grown = dir / "grown", replaced = dir / "re placed\xe9", cut = dir / "cut",
                    added = dir / "added", state = dir / "state";
  for (const std::string& m : {grown, replaced, cut, added}) e2e::appendTo(m + night, line("old"));

  size_t mark = syslog.mark();
  std::unique_ptr<Program> program = start({grown, replaced, cut}, state);
  for (const std::string& m : {grown, replaced, cut}) e2e::appendTo(m + night, line("sent"));
  ASSERT_EQ(3u, syslog.waitFor(mark, 3).size());
  ASSERT_EQ(0, stopWith(*program, SIGTERM)) << program->err();

  e2e::appendTo(grown + night, line("grown while down"));
  std::filesystem::rename(replaced + night, replaced + night + ".moved");
  e2e::appendTo(replaced + night, line("replacement 1") + line("replacement 2"));
  std::filesystem::resize_file(cut + night, 0);
  e2e::appendTo(cut + night, line("cut"));
  e2e::appendTo(added + night, line("added while down"));

  mark = syslog.mark();
  program = start({grown, replaced, cut, added}, state);
  e2e::appendTo(added + night, line("added after start"));
  std::vector<Record> records = syslog.waitFor(mark, 5);
  std::vector<std::string> got;
  for (const Record& r : records)
    got.push_back(r.text.substr(r.text.rfind(' ', r.text.size() - 3) + 1));
  const std::vector<std::string> expected = {"down", "2", "cut", "start"};
  std::string all;
  for (const Record& r : records) all += r.text + "\n";
  EXPECT_EQ(5u, records.size()) << all;
  for (const char* text :
       {"grown while down", "replacement 1", "replacement 2", "cut", "added after start"}) {
    EXPECT_NE(std::string::npos, all.find(text)) << text << "\n" << all;
  }
  EXPECT_EQ(std::string::npos, all.find("added while down")) << all;
  EXPECT_EQ(std::string::npos, all.find(" old")) << all;
  ASSERT_EQ(0, stopWith(*program, SIGTERM)) << program->err();

  // Without 'grown' on the command line: gone from the file after the next save.
  program = start({replaced, cut, added}, state);
  ASSERT_EQ(0, stopWith(*program, SIGINT)) << program->err();
  const std::string text = e2e::readFile(state);
  EXPECT_EQ(std::string::npos, text.find("module - " + grown + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("module - " + added + "\n")) << text;
  // A blank and a byte that is no UTF-8 are escaped, and the module was found again by them.
  EXPECT_NE(std::string::npos, text.find("/re\\x20placed\\xe9\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\nend 6\n")) << text;  // 3 modules, 3 files
}

// The exit status of an orderly stop, and that -printOnly neither reads nor writes the file.
TEST(SavedPositionsTest, StopSignalsEndBothModesWithStatusZero) {
  TempDir dir;
  const std::string module = dir / "mod", state = dir / "state";
  e2e::appendTo(module + "." + e2e::nightDate(), line("there"));
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string unused = dir / "unused";
    ASSERT_TRUE(e2e::writeFile(unused, "garbage"));
    Program printing({"-printOnly", module}, {"TMS_STATE_FILE=" + unused});
    ASSERT_TRUE(printing.waitForOut(module + " valid: 1"));
    EXPECT_EQ(0, stopWith(printing, signal));
    EXPECT_EQ("garbage", e2e::readFile(unused));
    EXPECT_EQ("", printing.err());

    std::unique_ptr<Program> forwarding = start({module}, state);
    EXPECT_EQ(0, stopWith(*forwarding, signal));
    EXPECT_EQ(0, e2e::readFile(state).compare(0, sizeof Header - 1, Header));
  }
}

// A second stop signal while the first is being answered ends the program at once: both come
// while it is stopped, and the second finds the stop begun.
TEST(SavedPositionsTest, ASecondStopSignalEndsTheProgramAtOnce) {
  TempDir dir;
  const std::string module = dir / "mod";
  e2e::appendTo(module + "." + e2e::nightDate(), line("there"));
  testSupport::ChildProcess program(
      {e2e::requiredEnv("TMS_PROGRAM"), module},
      testSupport::ChildProcess::Setup::toFiles(dir / "out", dir / "err",
                                                {"TMS_STATE_FILE=" + (dir / "state")}));
  ASSERT_TRUE(testSupport::waitFor(
      [&] { return e2e::readFile(dir / "out").find(" valid: 1") != std::string::npos; }));
  ASSERT_TRUE(program.pause());
  program.signal(SIGTERM);
  program.signal(SIGINT);
  program.signal(SIGCONT);
  ASSERT_TRUE(program.waitFor(60));
  EXPECT_EQ(-1, program.exitStatus()) << "ended by the second signal, not by an exit";
  EXPECT_TRUE(WIFSIGNALED(program.wait().status));
}

// Across noon, two nights, a month and a season while down: every line written meanwhile
// arrives once, night by night.  The clock is faked for the whole process.
TEST(SavedPositionsTest, NightsPassedWhileDownAreReadNightByNight) {
  const std::string library = e2e::fakeClockLibrary();
  ASSERT_FALSE(library.empty()) << "libfaketime not found (package faketime)";
  struct Case {
    const char* name;
    const char* stopAt;               // the faked clock of the first run
    const char* startAt;              // of the second
    std::vector<const char*> nights;  // the first is the night of the first run
  };
  const Case cases[] = {
      {"across noon", "@2005-07-22 11:59:50", "@2005-07-22 12:00:20", {"2005-07-21", "2005-07-22"}},
      {"two nights",
       "@2005-07-21 11:00:00",
       "@2005-07-23 11:00:00",
       {"2005-07-20", "2005-07-21", "2005-07-22"}},
      // A module stopped for a season, and the program with it: the rest of its last night's
      // file and every file after it, however long ago.
      {"30 nights",
       "@2005-07-21 11:00:00",
       "@2005-08-20 11:00:00",
       {"2005-07-20", "2005-07-21", "2005-08-19"}},
      {"90 nights",
       "@2005-07-21 11:00:00",
       "@2005-10-19 11:00:00",
       {"2005-07-20", "2005-07-21", "2005-10-18"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::SyslogOutput syslog;
    const std::string module = dir / "mod", state = dir / "state";
    const std::string first = module + "." + c.nights[0];
    e2e::appendTo(first, line("old"));
    size_t mark = syslog.mark();
    std::unique_ptr<Program> program = start(
        {module}, state, e2e::fakeClockEnvironment(library, {"FAKETIME=" + std::string(c.stopAt)}));
    e2e::appendTo(first, line("sent"));
    ASSERT_EQ(1u, syslog.waitFor(mark, 1).size());
    ASSERT_EQ(0, stopWith(*program, SIGTERM)) << program->err();

    std::vector<std::string> expected;
    for (const char* n : c.nights) {
      for (int i = 0; i < 3; ++i) {
        const std::string text = std::string("night ") + n + " " + std::to_string(i);
        e2e::appendTo(module + "." + n, line(text));
        expected.push_back(text);
      }
    }
    mark = syslog.mark();
    program = start({module}, state,
                    e2e::fakeClockEnvironment(library, {"FAKETIME=" + std::string(c.startAt)}));
    syslog.waitFor(mark, expected.size());
    testSupport::sleepSeconds(1.5);  // time for a line sent twice to show
    EXPECT_EQ(expected, texts(syslog, mark)) << program->out() << program->err();
    EXPECT_EQ(0, stopWith(*program, SIGTERM));
  }
}

// Every bad state file: one line naming the file and the fault, forwarding goes on, and the
// next save writes a good file over an empty or damaged state file; anything else at the path
// (garbage, a directory) is left as it is.
TEST(SavedPositionsTest, BadStateFilesAreSaidAndForwardingGoesOn) {
  struct Case {
    const char* name;
    const char* content;  // null: a directory
    const char* said;
    bool written;  // the stop saves over it
  };
  const Case cases[] = {
      {"empty", "", "the file is empty", true},
      {"garbage", "\x7f\x01garbage\xff\n\n", "it is not a state file", false},
      {"cut short", "tmsTest-state 1\n64768 1 10 /x", "cut short", true},
      {"bad line", "tmsTest-state 1\nnot an entry\nend 1\n", "unreadable line", true},
      {"directory", nullptr, "Is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::SyslogOutput syslog;
    const std::string module = dir / "mod", state = dir / "state";
    const std::string file = module + "." + e2e::nightDate();
    e2e::appendTo(file, line("old"));
    if (c.content != nullptr) {
      ASSERT_TRUE(e2e::writeFile(state, c.content));
    } else {
      ASSERT_EQ(0, mkdir(state.c_str(), 0755));
    }
    const size_t mark = syslog.mark();
    std::unique_ptr<Program> program = start({module}, state);
    EXPECT_TRUE(program->waitForErr(c.said)) << program->err();
    EXPECT_NE(std::string::npos, program->err().find("saved positions in " + state))
        << program->err();
    e2e::appendTo(file, line("forwarded"));
    EXPECT_TRUE(syslog.waitForText(mark, "forwarded")) << program->err();
    EXPECT_EQ(0, stopWith(*program, SIGTERM));
    EXPECT_EQ(std::string::npos, program->err().find("cannot save")) << program->err();
    if (c.written) {
      const std::string text = e2e::readFile(state);
      EXPECT_EQ(0, text.compare(0, sizeof Header - 1, Header)) << text;
      EXPECT_NE(std::string::npos, text.find("\nend 2\n")) << text;
    } else if (c.content != nullptr) {
      EXPECT_EQ(c.content, e2e::readFile(state));
    } else {
      struct stat status;
      EXPECT_TRUE(stat(state.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    }
  }
}

// A state directory on a full file system: saving fails, which is said once, forwarding goes
// on, and once there is room again the next save works and says so.
TEST(SavedPositionsTest, AFullStateFileSystemIsSaidOnceAndForwardingGoesOn) {
  TempDir dir;
  const std::string tiny = dir / "tiny";
  ASSERT_EQ(0, mkdir(tiny.c_str(), 0755));
  // The test runs in a mount namespace of its own (scripts/withPrivateSyslog.sh).
  ASSERT_EQ(0, mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=16k")) << strerror(errno);
  const std::string filler = tiny + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && out; ++i) out.write(block.data(), block.size()), out.flush();
  }
  e2e::SyslogOutput syslog;
  const std::string module = dir / "mod", state = tiny + "/state";
  const std::string file = module + "." + e2e::nightDate();
  e2e::appendTo(file, line("old"));
  size_t mark = syslog.mark();
  std::unique_ptr<Program> program = start({module}, state);
  e2e::appendTo(file, line("while full"));
  EXPECT_TRUE(syslog.waitForText(mark, "while full"));
  EXPECT_TRUE(program->waitForErr("cannot save positions to " + state)) << program->err();
  e2e::appendTo(file, line("still full"));
  EXPECT_TRUE(syslog.waitForText(mark, "still full"));

  std::filesystem::remove(filler);
  e2e::appendTo(file, line("room again"));
  EXPECT_TRUE(syslog.waitForText(mark, "room again"));
  EXPECT_TRUE(program->waitForErr("positions saved to " + state + " again")) << program->err();
  EXPECT_EQ(0, stopWith(*program, SIGTERM));
  const std::string err = program->err();
  size_t failures = 0;
  for (size_t at = 0; (at = err.find("cannot save", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(1u, failures) << err;
  EXPECT_NE(std::string::npos, e2e::readFile(state).find("\nend 2\n"));
  umount2(tiny.c_str(), MNT_DETACH);
}

// Quiet rounds cost no write of the state file: over seconds of 200 quiet modules, the
// program flushes and renames nothing; a stop saves once.
TEST(SavedPositionsTest, QuietRoundsWriteNothing) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  e2e::SyslogOutput syslog;
  std::vector<std::string> args = {"-f",
                                   "-qq",
                                   "-o",
                                   dir / "trace",
                                   "-e",
                                   "trace=fsync,rename,renameat,renameat2",
                                   e2e::requiredEnv("TMS_PROGRAM")};
  const std::string night = "." + e2e::nightDate();
  for (int i = 0; i < 200; ++i) {
    const std::string module = dir / ("m" + std::to_string(i));
    e2e::appendTo(module + night, line("old"));
    args.push_back(module);
  }
  args.insert(args.begin(), "strace");
  testSupport::ChildProcess program(
      args, testSupport::ChildProcess::Setup::toFiles(
                dir / "out", dir / "err", {"TMS_STATE_FILE=" + (dir / "state"), "HOST=ws-state"}));
  const std::string last = dir / "m199";
  ASSERT_TRUE(testSupport::waitFor(
      [&] { return e2e::readFile(dir / "out").find(last + " valid: 1") != std::string::npos; }));
  const size_t mark = syslog.mark();
  e2e::appendTo(dir / ("m7" + night), line("one line"));
  ASSERT_TRUE(syslog.waitForText(mark, "one line"));
  ASSERT_TRUE(testSupport::waitFor([&] { return e2e::fileSize(dir / "state") > 0; }));
  const auto count = [&] {
    const std::string trace = e2e::readFile(dir / "trace");
    size_t calls = 0;
    for (size_t at = 0; (at = trace.find("fsync(", at)) != std::string::npos; ++at) ++calls;
    return calls;
  };
  testSupport::sleepSeconds(1.5);  // a save that was due after the send is done
  const size_t before = count();
  EXPECT_EQ(1u, before);
  testSupport::sleepSeconds(10);
  EXPECT_EQ(before, count()) << e2e::readFile(dir / "trace");
  // The program is strace's child: the stop goes to it, and strace ends with its status.
  const std::string children = e2e::readFile("/proc/" + std::to_string(program.pid()) + "/task/" +
                                             std::to_string(program.pid()) + "/children");
  ASSERT_FALSE(children.empty());
  kill(std::stoi(children), SIGTERM);
  ASSERT_TRUE(program.waitFor(60));
  EXPECT_EQ(0, program.exitStatus());
  EXPECT_EQ(before + 1, count());
}

}  // namespace
