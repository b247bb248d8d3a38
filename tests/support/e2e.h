// What the whole-program tests build on, with GoogleTest reporting: the program under test as a
// child process with its standard output and error in files, module files appended to by a
// second writer, the private syslog daemon (scripts/withPrivateSyslog.sh) and its local3 output
// read back as records, and the night dates of daily files.  Everything waits by bounded
// polling; nothing asserts on how long a step took.
#pragma once

#include <glob.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/nightDate.h"
#include "tests/support/privateSyslog.h"
#include "tests/support/processProbe.h"
#include "tests/support/syslogRecords.h"
#include "tests/support/tempDir.h"
#include "tests/support/waiting.h"

namespace e2e {

using ::TempDir;
using testSupport::fileSize;
using testSupport::lineDate;
using testSupport::nightDate;
using testSupport::parseRecord;
using testSupport::PrivateSyslog;
using testSupport::readFile;
using testSupport::Record;
using testSupport::waitFor;
using testSupport::writeFile;

// A variable that the test harness sets; the test fails when it is missing.
inline std::string requiredEnv(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set: run this test under scripts/withPrivateSyslog.sh";
    return "";
  }
  return value;
}

// Programs started from here on run without root's override of file modes and folder search
// rights, as the service's unprivileged user does: a file of mode 0600 is then refused them.
inline void dropFileModeOverride() {
  ASSERT_EQ(0, prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0));
  ASSERT_EQ(0, prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0));
}

// How often piece occurs in text (overlapping occurrences counted): a line said once, or once
// a second, in what the program wrote.
inline size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Appends as a module does: its own descriptor, opened for appending, closed afterwards.
inline void appendTo(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testSupport::appendTo(path, text)) << "cannot append to " << path;
}

// The private daemon's local3 file (see SyslogRecords).
class SyslogOutput : public testSupport::SyslogRecords {
 public:
  SyslogOutput() : SyslogRecords(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log") {}
};

// The program (TMS_PROGRAM) as a child process whose standard output and error the test reads
// while it runs; it is stopped by its PID when the test is done with it.
class Program {
 public:
  // env entries "NAME=value" replace or add a variable, a bare "NAME" removes it.
  explicit Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& cwd = "")
      : outPath(files / "stdout"), errPath(files / "stderr"), child(argv(args), setup(env, cwd)) {
    if (!child.started()) ADD_FAILURE() << "fork failed";
  }

  std::string out() const { return readFile(outPath); }
  std::string err() const { return readFile(errPath); }
  pid_t pid() const { return child.pid(); }

  bool waitForOut(const std::string& text, double timeoutSeconds = 60) const {
    return waitFor([&] { return out().find(text) != std::string::npos; }, timeoutSeconds);
  }
  bool waitForErr(const std::string& text, double timeoutSeconds = 60) const {
    return waitFor([&] { return err().find(text) != std::string::npos; }, timeoutSeconds);
  }

  // The exit status, or -1 when the program did not exit normally within the time.
  int waitExit(double timeoutSeconds = 60) {
    return child.waitFor(timeoutSeconds) ? child.exitStatus() : -1;
  }

  // Stops the program while it waits between two rounds, so that all changes made before
  // resume() are seen by one and the same round.  Between rounds the program is blocked in a
  // call that only waits (a sleep, a poll, a read of inotify events...: see blockedWaiting),
  // whichever it uses; a stop in the middle of a round is undone and tried again later.
  // False when that could not be arranged.
  bool pauseBetweenRounds() {
    for (int attempt = 0; attempt < 500 && child.running(); ++attempt) {
      if (!child.pause()) return false;
      if (testSupport::blockedWaiting(child.pid())) return true;
      child.signal(SIGCONT);
      usleep(10 * 1000);
    }
    return false;
  }
  void resume() { child.signal(SIGCONT); }

  void stop() { child.stop(); }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& args) {
    std::vector<std::string> text{requiredEnv("TMS_PROGRAM")};
    text.insert(text.end(), args.begin(), args.end());
    return text;
  }
  testSupport::ChildProcess::Setup setup(const std::vector<std::string>& env,
                                         const std::string& cwd) const {
    testSupport::ChildProcess::Setup how =
        testSupport::ChildProcess::Setup::toFiles(outPath, errPath, env);
    how.cwd = cwd;
    return how;
  }

  TempDir files;
  std::string outPath;
  std::string errPath;
  testSupport::ChildProcess child;
};

// The preloaded library that fakes the clock for a whole process (from the faketime package).
inline std::string fakeClockLibrary() {
  glob_t found;
  std::string library;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    library = found.gl_pathv[0];
  } else if (access("/usr/lib/faketime/libfaketime.so.1", R_OK) == 0) {
    library = "/usr/lib/faketime/libfaketime.so.1";
  }
  globfree(&found);
  return library;
}

// The environment that runs the program on a faked clock: library (fakeClockLibrary())
// preloaded, UTC, and a sanitized build told to accept a library loaded before its own
// runtime; then the entries of more, e.g. {"FAKETIME=@2005-07-22 11:59:57", "HOST=ws"}.
inline std::vector<std::string> fakeClockEnvironment(const std::string& library,
                                                     const std::vector<std::string>& more) {
  const char* asanOptions = getenv("ASAN_OPTIONS");
  std::vector<std::string> env{"LD_PRELOAD=" + library, "TZ=UTC",
                               std::string("ASAN_OPTIONS=") +
                                   (asanOptions != nullptr ? asanOptions : "") +
                                   ":verify_asan_link_order=0"};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// A test of the whole program on a faked clock: the faking library found (or the test fails),
// a temporary directory for the module files and the private daemon's records.
class FakedClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = fakeClockLibrary();
    ASSERT_FALSE(library.empty()) << "libfaketime not found (package faketime)";
  }
  // The environment of a program on the faked clock, with the entries of more.
  std::vector<std::string> environment(const std::vector<std::string>& more) const {
    return fakeClockEnvironment(library, more);
  }

  std::string library;
  TempDir dir;
  SyslogOutput syslog;
};

// A suite of tests that share one running program beside the private daemon's records.  The
// suite's SetUpTestSuite() calls prepare(), writes its module files into dir and starts program;
// all three end after the suite's last test.
class ProgramSuite : public ::testing::Test {
 protected:
  static void prepare() {
    dir = new TempDir;
    syslog = new SyslogOutput;
  }
  static void TearDownTestSuite() {
    delete program;
    delete syslog;
    delete dir;
    program = nullptr;
    syslog = nullptr;
    dir = nullptr;
  }
  // The module's file of tonight, e.g. "a/x" -> "<dir>/a/x.2005-07-22".
  static std::string file(const std::string& module) {
    return *dir / (module + "." + nightDate());
  }

  static inline TempDir* dir = nullptr;
  static inline SyslogOutput* syslog = nullptr;
  static inline Program* program = nullptr;
};

}  // namespace e2e
