// The whole program across 12:00 UTC, with the process clock faked from just before noon:
// the source moves from the old night's file to the new one and reads the new one whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::TempDir;

class NightSwitchTest : public e2e::FakedClockTest {};

TEST_F(NightSwitchTest, MovesToTheNewNightsFileAfterNoonAndReadsItWhole) {
  const std::string oldFile = dir / "mod.2005-07-21";
  const std::string newFile = dir / "mod.2005-07-22";
  e2e::appendTo(oldFile, "09:00:00.000 [Info] held before start\n");

  // The clock starts three seconds before noon and runs on from there.
  Program program({dir / "mod"}, e2e::fakeClockEnvironment(
                                     library, {"FAKETIME=@2005-07-22 11:59:57", "HOST=ws-night"}));
  ASSERT_TRUE(program.waitForOut(dir / "mod valid: 1\n")) << program.out() << program.err();
  EXPECT_NE(std::string::npos, program.out().find("opening: " + oldFile + "\n"));

  size_t mark = syslog.mark();
  e2e::appendTo(oldFile, "11:59:59.000 [Info] before noon\n");
  std::vector<Record> records = syslog.waitFor(mark, 1);
  ASSERT_EQ(1u, records.size());
  // A morning line of the night of the 21st was written on the 22nd.
  EXPECT_EQ("QELLog:22/07/2005 11:59:59 Info ws-night mod mod before noon", records[0].text);

  // The new night's file appears with lines already in it; all of them arrive.
  mark = syslog.mark();
  e2e::appendTo(newFile, "12:00:00.000 [Info] after noon\n12:00:01.000 [Error] second\n");
  records = syslog.waitFor(mark, 2);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("QELLog:22/07/2005 12:00:00 Info ws-night mod mod after noon", records[0].text);
  EXPECT_EQ("QELLog:22/07/2005 12:00:01 Error ws-night mod mod second", records[1].text);
  EXPECT_NE(std::string::npos, program.out().find("opening: " + newFile + "\n"));

  // For a while after the switch the old file is still read, first: a late line written there
  // arrives too, dated after the line before it in that file.
  mark = syslog.mark();
  e2e::appendTo(oldFile, "12:00:02.000 [Info] late in the old file\n");
  e2e::appendTo(newFile, "12:00:03.000 [Info] third\n");
  records = syslog.waitFor(mark, 2);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("QELLog:22/07/2005 12:00:02 Info ws-night mod mod late in the old file",
            records[0].text);
  EXPECT_EQ("QELLog:22/07/2005 12:00:03 Info ws-night mod mod third", records[1].text);
}

}  // namespace
