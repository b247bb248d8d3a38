// The program started while no syslog daemon listens on /dev/log.  The test stops the private
// daemon that the harness started, inside the harness's own mount namespace, and never touches
// the machine's /dev.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::TempDir;

class NoSyslogTest : public ::testing::Test {
 protected:
  // Once for the suite: the daemon removes its pid file when it ends.
  static void SetUpTestSuite() {
    // Only inside the harness's private mount namespace is /dev/log ours to take away.
    ASSERT_TRUE(e2e::PrivateSyslog().present())
        << "run this test under scripts/withPrivateSyslog.sh";
    ASSERT_EQ(0, e2e::PrivateSyslog().stop());
  }

  void SetUp() override { ASSERT_FALSE(e2e::PrivateSyslog::listening()); }
};

TEST_F(NoSyslogTest, ForwardingWarnsOnceThatLinesWait) {
  TempDir dir;
  e2e::appendTo(dir / ("mod." + e2e::nightDate()), "");
  Program program({dir / "mod", dir / "missing"});
  // The missing module is tried again every round: three tries are two rounds at least.
  const std::string retry = "opening: " + (dir / "missing.") + e2e::nightDate() + "\n";
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::occurrences(program.out(), retry) >= 3; }));
  EXPECT_EQ(
      "tmsTest: warning: no syslog daemon listens on /dev/log; new lines wait in their files "
      "until one does\n",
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

// Last in the suite: it starts a daemon of its own, which the harness stops by its pid file.
TEST_F(NoSyslogTest, LinesWrittenWhileNoDaemonListensArriveOnceOneDoes) {
  TempDir dir;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  Program program({dir / "mod"}, {"HOST=ws-wait"});
  ASSERT_TRUE(program.waitForOut(dir / "mod valid: 1\n"));
  std::string lines;
  for (int n = 1; n <= 50; ++n)
    lines += "12:00:00.000 [Info] waiting line " + std::to_string(n) + "\n";
  e2e::appendTo(file, lines);
  sleep(3);  // rounds in which the program finds nobody to send to
  e2e::appendTo(file, "12:00:01.000 [Error] written later\n");

  e2e::SyslogOutput syslog;
  const size_t mark = syslog.mark();
  ASSERT_EQ(0, e2e::PrivateSyslog().start());
  const std::vector<e2e::Record> records = syslog.waitFor(mark, 51);
  ASSERT_EQ(51u, records.size());
  for (int n = 1; n <= 50; ++n) {
    EXPECT_NE(std::string::npos,
              records[n - 1].text.find(" Info ws-wait mod mod waiting line " + std::to_string(n)))
        << records[n - 1].text;
  }
  EXPECT_NE(std::string::npos, records[50].text.find(" Error ws-wait mod mod written later"));
}

}  // namespace
