// The whole program across 12:00 UTC while the module is late: its new night's file exists at
// noon, yet it still appends to the old file for a few seconds, one line a round.  Every late
// line arrives, in order, dated on the day it was written; and a module that has no new file
// yet keeps its lines on the right day too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::TempDir;

class LateLinesAfterNoon : public e2e::FakedClockTest {};

TEST_F(LateLinesAfterNoon, OldFileLinesAfterTheSwitchArriveOnTheirDay) {
  const std::string oldFile = dir / "late.2005-07-21";
  const std::string newFile = dir / "late.2005-07-22";
  const std::string slowOld = dir / "slow.2005-07-21";
  e2e::appendTo(oldFile, "11:59:50.000 [Info] held\n");
  e2e::appendTo(slowOld, "11:59:50.000 [Info] held\n");

  const size_t mark = syslog.mark();
  // The clock starts two seconds before noon and runs on from there.
  Program program(
      {dir / "late", dir / "slow"},
      e2e::fakeClockEnvironment(library, {"FAKETIME=@2005-07-22 11:59:58", "HOST=ws-late"}));
  ASSERT_TRUE(program.waitForOut(dir / "slow valid: 1\n")) << program.out() << program.err();

  // The new night's file is there before noon; the old one is still written to after it.
  e2e::appendTo(newFile, "12:00:00.000 [Info] first of the new night\n");
  ASSERT_TRUE(program.waitForOut("opening: " + newFile + "\n", 120)) << program.out();
  std::vector<std::string> expected = {
      "QELLog:22/07/2005 12:00:00 Info ws-late late late first of the new night"};
  ASSERT_EQ(1u, syslog.waitFor(mark, 1).size()) << program.out() << program.err();
  for (int i = 1; i <= 3; ++i) {
    const std::string time = "12:00:0" + std::to_string(i);
    const std::string text = "late line " + std::to_string(i);
    e2e::appendTo(oldFile, time + ".000 [Info] " + text + "\n");
    e2e::appendTo(slowOld, time + ".000 [Info] slow " + text + "\n");
    expected.push_back("QELLog:22/07/2005 " + time + " Info ws-late late late " + text);
    expected.push_back("QELLog:22/07/2005 " + time + " Info ws-late slow slow slow " + text);
    // One round apart, as a module writes them: a quiet round is no end of the old file.
    const std::vector<Record> records = syslog.waitFor(mark, expected.size());
    ASSERT_EQ(expected.size(), records.size()) << program.out() << program.err();
  }
  const std::vector<Record> records = syslog.since(mark);
  std::vector<std::string> texts;
  for (const Record& record : records) texts.push_back(record.text);
  EXPECT_EQ(expected, texts);
}

}  // namespace
