// The forwarding mode as a whole process: lines appended to module files by a second writer
// arrive as records in the private daemon's local3 output.  One program run serves the tests
// of the suite, in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

const char* const Host = "ws-e2e";

// The text of the record for a line 'HH:MM:SS.FFF [Priority] text' of the module's file.
std::string recordText(const std::string& time, const std::string& priority,
                       const std::string& module, const std::string& text,
                       const std::string& workstation = Host) {
  return "QELLog:" + e2e::lineDate(e2e::nightDate(), time) + " " + time + " " + priority + " " +
         workstation + " " + module + " " + module + " " + text;
}

void expectRecord(const Record& record, int severity, const std::string& severityName,
                  const std::string& text) {
  EXPECT_EQ("local3", record.facility);
  EXPECT_EQ(severity, record.severity);
  EXPECT_EQ(severityName, record.severityName);
  EXPECT_EQ("tmsTest:", record.tag);
  EXPECT_EQ(text, record.text);
}

class ForwardingTest : public e2e::ProgramSuite {
 protected:
  static void SetUpTestSuite() {
    prepare();
    mkdir((*dir / "a").c_str(), 0755);
    mkdir((*dir / "b").c_str(), 0755);
    // x ends in an unfinished line: it is sent once its writer finishes it.
    e2e::appendTo(file("a/x"), "09:00:00.000 [Info] held before start in x\n10:00:00.000 [In");
    e2e::appendTo(file("b/y"), "09:00:00.000 [Info] held before start in y\n");
    startMark = syslog->mark();
    program =
        new Program({*dir / "a/x", *dir / "b/y", *dir / "late"}, {std::string("HOST=") + Host});
    ASSERT_TRUE(program->waitForOut(*dir / "late valid: 0\n"));
  }

  static inline size_t startMark = 0;
};

TEST_F(ForwardingTest, SendsNothingHeldAtStartAndSendsCleaningUpAsAWarning) {
  e2e::appendTo(file("a/x"), "fo] cleaning up tmp\n");
  std::vector<Record> records = syslog->waitFor(startMark, 1);
  // Anything held at start would have been sent in the first round, before this record.
  ASSERT_EQ(1u, records.size());
  expectRecord(records[0], 4, "warning", recordText("10:00:00", "Warning", "x", "cleaning up tmp"));
}

TEST_F(ForwardingTest, SendsAnErrorUnchanged) {
  const size_t mark = syslog->mark();
  e2e::appendTo(file("a/x"), "10:00:00.000 [Error] disk full\n");
  std::vector<Record> records = syslog->waitFor(mark, 1);
  ASSERT_EQ(1u, records.size());
  expectRecord(records[0], 3, "err", recordText("10:00:00", "Error", "x", "disk full"));
}

TEST_F(ForwardingTest, SendsTheModulesOfOneRoundInModuleOrder) {
  const size_t mark = syslog->mark();
  ASSERT_TRUE(program->pauseBetweenRounds());
  e2e::appendTo(file("b/y"), "11:00:00.000 [Notice] from y\n");
  e2e::appendTo(file("a/x"), "11:00:01.000 [Debug] from x\n");
  program->resume();
  std::vector<Record> records = syslog->waitFor(mark, 2);
  ASSERT_EQ(2u, records.size());
  expectRecord(records[0], 7, "debug", recordText("11:00:01", "Debug", "x", "from x"));
  expectRecord(records[1], 5, "notice", recordText("11:00:00", "Notice", "y", "from y"));
}

TEST_F(ForwardingTest, ReadsAFileThatAppearsLaterFromItsStart) {
  const size_t mark = syslog->mark();
  e2e::appendTo(file("late"), "12:00:00.000 [Info] first line of late\n");
  e2e::appendTo(file("late"), "12:00:01.000 [Warning] second line of late\n");
  std::vector<Record> records = syslog->waitFor(mark, 2);
  ASSERT_EQ(2u, records.size());
  expectRecord(records[0], 6, "info", recordText("12:00:00", "Info", "late", "first line of late"));
  expectRecord(records[1], 4, "warning",
               recordText("12:00:01", "Warning", "late", "second line of late"));
}

TEST_F(ForwardingTest, SendsEveryLineOfABurstInOrder) {
  const int lines = 100000;
  std::string burst;
  for (int i = 0; i < lines; ++i) {
    char line[64];
    snprintf(line, sizeof line, "13:00:00.000 [Info] burst line %06d\n", i);
    burst += line;
  }
  const size_t mark = syslog->mark();
  e2e::appendTo(file("b/y"), burst);  // several megabytes, far more than one poll takes
  std::vector<Record> records = syslog->waitFor(mark, lines, 300);
  ASSERT_EQ(static_cast<size_t>(lines), records.size());
  int wrong = 0;
  for (int i = 0; i < lines; ++i) {
    char text[32];
    snprintf(text, sizeof text, "burst line %06d", i);
    const std::string expected = recordText("13:00:00", "Info", "y", text);
    if (records[i].text != expected && wrong++ < 3) {
      ADD_FAILURE() << "record " << i << ": " << records[i].text << " instead of " << expected;
    }
  }
  EXPECT_EQ(0, wrong);
}

// Standard error is for trouble; the one line of a quiet run is the module whose file appeared
// after the start, once it is followed.
TEST_F(ForwardingTest, WritesNothingToStandardErrorButTheModuleFollowedLate) {
  EXPECT_EQ("tmsTest: " + file("late") + " opened; the module is followed\n", program->err());
}

TEST(WorkstationTest, WithoutHostTheWorkstationIsTheMachineName) {
  char host[256] = "";
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  TempDir dir;
  SyslogOutput syslog;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  Program program({dir / "mod"}, {"HOST"});
  ASSERT_TRUE(program.waitForOut(dir / "mod valid: 1\n"));
  const size_t mark = syslog.mark();
  e2e::appendTo(file, "10:00:00.000 [Info] which host\n");
  std::vector<Record> records = syslog.waitFor(mark, 1);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(recordText("10:00:00", "Info", "mod", "which host", host), records[0].text);
}

}  // namespace
