// What is heard of each workstation and label: the last times are the latest whatever the
// order of the records, the counts are per night within the window, Error and worse apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "silence/hearing.h"
#include "tests/silence/silenceTestLines.h"

namespace {

const int64_t Noon = 1797508800;  // 2026-12-17T12:00:00Z, the start of a night

struct Heard {
  int64_t last, heartbeat;
  unsigned long long records, errors;
  bool operator==(const Heard& o) const {
    return last == o.last && heartbeat == o.heartbeat && records == o.records && errors == o.errors;
  }
};

std::map<std::string, Heard> heardOf(const std::vector<std::string>& lines, int64_t firstNight) {
  Hearing hearing;
  hearing.setWindow(firstNight);
  for (const std::string& line : lines) {
    RecordLine record;
    EXPECT_EQ(RecordLine::Parsed, record.read(line.data(), line.size() - 1)) << line;
    hearing.add(record);
  }
  std::map<std::string, Heard> heard;
  for (const Hearing::Entry* e : hearing.all()) {
    heard[e->workstation + " " + e->label] = {e->lastHeard, e->lastHeartbeat, Hearing::records(*e),
                                              Hearing::errors(*e)};
  }
  return heard;
}

TEST(Hearing, NightsStartAtNoonUtc) {
  EXPECT_EQ(Hearing::nightOf(Noon), Hearing::nightOf(Noon + 86399));
  EXPECT_EQ(Hearing::nightOf(Noon) - 1, Hearing::nightOf(Noon - 1));
  EXPECT_EQ(Noon, Hearing::nightStart(Hearing::nightOf(Noon + 5000)));
  EXPECT_EQ(-1, Hearing::nightOf(0));  // 1970-01-01T00:00Z: the night that began the day before
}

TEST(Hearing, LastTimesAndCountsWhateverTheOrder) {
  using silenceTest::recordLine;
  const int64_t night = Hearing::nightOf(Noon);
  const std::vector<std::string> lines = {
      recordLine(Noon + 100, "Info", "wt1", "ccd"),
      recordLine(Noon + 50, "Heartbeat", "wt1", "ccd"),
      recordLine(Noon + 300, "Error", "wt1", "ccd"),
      recordLine(Noon + 200, "Critical", "wt1", "ccd"),
      recordLine(Noon + 250, "Warning", "wt1", "ccd"),
      recordLine(Noon - 10, "Emergency", "wt1", "ccd"),  // the night before: out of the window
      recordLine(Noon + 10, "Heartbeat", "wt1", "dome"),
      recordLine(Noon + 20, "Info", "detector-station-12", "ccd"),
      recordLine(Noon + 30, "Info", "detector-station-13", "ccd"),
  };
  const std::map<std::string, Heard> expected = {
      {"wt1 ccd", {Noon + 300, Noon + 50, 5, 2}},
      {"wt1 dome", {Noon + 10, Noon + 10, 1, 0}},
      {"detector-station-12 ccd", {Noon + 20, Hearing::Never, 1, 0}},
      {"detector-station-13 ccd", {Noon + 30, Hearing::Never, 1, 0}},
  };
  std::vector<std::string> order = lines;
  EXPECT_EQ(expected, heardOf(order, night));
  std::reverse(order.begin(), order.end());
  EXPECT_EQ(expected, heardOf(order, night));
  std::rotate(order.begin(), order.begin() + 4, order.end());
  EXPECT_EQ(expected, heardOf(order, night));
  // A window a night longer counts the Emergency too.
  std::map<std::string, Heard> wider = expected;
  wider["wt1 ccd"] = {Noon + 300, Noon + 50, 6, 3};
  EXPECT_EQ(wider, heardOf(lines, night - 1));
}

// Moving the window on drops the counts of the nights left behind, never the last times.
TEST(Hearing, TheWindowMovesOn) {
  using silenceTest::recordLine;
  const int64_t night = Hearing::nightOf(Noon);
  Hearing hearing;
  hearing.setWindow(night - 2);
  for (int64_t n = -2; n <= 0; ++n) {
    const std::string line = recordLine(Noon + n * 86400 + 60, "Error", "wt1", "ccd");
    RecordLine record;
    ASSERT_EQ(RecordLine::Parsed, record.read(line.data(), line.size() - 1));
    hearing.add(record);
  }
  ASSERT_EQ(1u, hearing.size());
  EXPECT_EQ(3u, Hearing::records(*hearing.all()[0]));
  hearing.setWindow(night);
  EXPECT_EQ(1u, Hearing::records(*hearing.all()[0]));
  EXPECT_EQ(1u, Hearing::errors(*hearing.all()[0]));
  EXPECT_EQ(Noon + 60, hearing.all()[0]->lastHeard);
  hearing.forgetHeardBefore(Noon + 61);
  EXPECT_EQ(0u, hearing.size());
}

}  // namespace
