// The whole program under a clock stepped back across 12:00 UTC (an NTP step, a manual fix, a
// restored virtual machine): every line written after start arrives exactly once, and neither
// night's file is read again from its start.
//
// The process clock is faked through a file that holds its offset from the real clock in
// seconds and is read again at every clock reading, so that the test can step it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::TempDir;

// Sets the faked clock to the given UTC instant of 2005-07-22.
void setClock(const std::string& offsetFile, int hours, int minutes, int seconds) {
  struct tm broken = {};
  broken.tm_year = 2005 - 1900;
  broken.tm_mon = 6;
  broken.tm_mday = 22;
  broken.tm_hour = hours;
  broken.tm_min = minutes;
  broken.tm_sec = seconds;
  const long offset = static_cast<long>(timegm(&broken) - time(nullptr));
  std::ofstream(offsetFile + ".new") << offset << "\n";
  // Replaced whole, so that a reading never sees half a number.
  ASSERT_EQ(0, rename((offsetFile + ".new").c_str(), offsetFile.c_str()));
}

std::string lines(const std::string& tag, const std::string& time, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += time + ".000 [Info] " + tag + " " + std::to_string(i) + "\n";
  }
  return text;
}

class ClockStepBack : public e2e::FakedClockTest {};

TEST_F(ClockStepBack, EveryLineArrivesOnceAcrossASteppedBackNoon) {
  const std::string oldFile = dir / "mod.2005-07-21";
  const std::string newFile = dir / "mod.2005-07-22";
  const std::string clock = dir / "clock";
  e2e::appendTo(oldFile, lines("held", "10:00:00", 50));
  setClock(clock, 11, 59, 40);

  const size_t mark = syslog.mark();
  Program program({dir / "mod"},
                  e2e::fakeClockEnvironment(library, {"FAKETIME_TIMESTAMP_FILE=" + clock,
                                                      "FAKETIME_NO_CACHE=1", "HOST=ws-step"}));
  ASSERT_TRUE(program.waitForOut(dir / "mod valid: 1\n")) << program.out() << program.err();
  EXPECT_NE(std::string::npos, program.out().find("opening: " + oldFile + "\n"));

  size_t expected = 10;
  e2e::appendTo(oldFile, lines("before noon", "11:59:41", 10));
  ASSERT_EQ(expected, syslog.waitFor(mark, expected).size());

  // Past noon: the new night's file is taken up and read whole.
  e2e::appendTo(newFile, lines("after noon", "12:00:10", 5));
  setClock(clock, 12, 0, 10);
  expected += 5;
  ASSERT_EQ(expected, syslog.waitFor(mark, expected).size()) << program.out();

  // Stepped back 30 s: the old night is not taken up again.
  setClock(clock, 11, 59, 40);
  e2e::appendTo(newFile, lines("stepped back", "11:59:41", 10));
  expected += 10;
  ASSERT_EQ(expected, syslog.waitFor(mark, expected).size()) << program.out();

  // Noon passes once more: the new file is not read again from its start.
  setClock(clock, 12, 0, 30);
  e2e::appendTo(newFile, lines("noon again", "12:00:31", 10));
  expected += 10;
  ASSERT_EQ(expected, syslog.waitFor(mark, expected).size()) << program.out();

  // The last line arrives last: anything sent twice would have come before it.
  e2e::appendTo(newFile, "12:00:40.000 [Info] the end\n");
  const std::vector<Record> records = syslog.waitFor(mark, expected + 1);
  ASSERT_LE(expected + 1, records.size());
  const size_t endAt = [&] {
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].text.find("the end") != std::string::npos) return i;
    }
    return records.size();
  }();
  ASSERT_LT(endAt, records.size()) << "the last line never arrived";
  EXPECT_EQ(expected, endAt) << "records before the last one: " << endAt << ", lines written "
                             << expected;
  for (const Record& record : records) {
    EXPECT_EQ(std::string::npos, record.text.find(" held ")) << record.text;
  }
}

}  // namespace
