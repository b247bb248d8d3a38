// The program started while no syslog daemon listens on /dev/log.  The test stops the private
// daemon that the harness started, inside the harness's own mount namespace, and never touches
// the machine's /dev.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/e2eSupport.h"

namespace {

using e2e::Program;
using e2e::TempDir;

std::string mountNamespace(const char* pid) {
  char target[128] = "";
  ssize_t n =
      readlink((std::string("/proc/") + pid + "/ns/mnt").c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

bool systemLogSocketExists() {
  struct stat st;
  return stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class NoSyslogTest : public ::testing::Test {
 protected:
  // Once for the suite: the daemon removes its pid file when it ends.
  static void SetUpTestSuite() {
    // Only inside the harness's private mount namespace is /dev/log ours to take away.
    ASSERT_NE("", mountNamespace("self"));
    ASSERT_NE(mountNamespace("1"), mountNamespace("self"));
    const std::string pidText = e2e::readFile(e2e::requiredEnv("TMS_RSYSLOG_PIDFILE"));
    const pid_t daemon = static_cast<pid_t>(atol(pidText.c_str()));
    ASSERT_GT(daemon, 1);
    ASSERT_EQ(0, kill(daemon, SIGTERM));
    // The daemon is the harness's child: it stays a zombie until the harness reaps it, so
    // its end shows in its state.
    const std::string stat = "/proc/" + std::to_string(daemon) + "/stat";
    ASSERT_TRUE(e2e::waitFor([&] {
      const std::string state = e2e::readFile(stat);
      const size_t close = state.rfind(')');
      return state.empty() || (close != std::string::npos && state.substr(close + 2, 1) == "Z");
    }));
    if (systemLogSocketExists()) {
      ASSERT_EQ(0, unlink("/dev/log"));
    }
  }

  void SetUp() override { ASSERT_FALSE(systemLogSocketExists()); }
};

TEST_F(NoSyslogTest, ForwardingWarnsOnceThatRecordsWillBeLost) {
  TempDir dir;
  e2e::appendTo(dir / ("mod." + e2e::nightDate()), "");
  Program program({dir / "mod", dir / "missing"});
  // The missing module is tried again every round: three tries are two rounds at least.
  const std::string retry = "opening: " + (dir / "missing.") + e2e::nightDate() + "\n";
  ASSERT_TRUE(e2e::waitFor([&] { return count(program.out(), retry) >= 3; }));
  EXPECT_EQ(
      "tmsTest: warning: no system log socket at /dev/log; records will be lost until a syslog "
      "daemon listens there\n",
      program.err());
}

TEST_F(NoSyslogTest, PrintOnlyNeedsNoSystemLog) {
  TempDir dir;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  Program program({"-printOnly", dir / "mod"});
  ASSERT_TRUE(program.waitForOut(dir / "mod valid: 1\n"));
  e2e::appendTo(file, "a line\n");
  ASSERT_TRUE(program.waitForOut("a line\n"));
  EXPECT_EQ("", program.err());
}

}  // namespace
