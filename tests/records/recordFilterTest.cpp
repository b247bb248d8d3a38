// Which records are shown: every condition set must hold, and a condition on a field passes
// when any of its patterns matches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/recordFilter.h"
#include "records/recordsOptions.h"

namespace {

struct Line {
  std::string text;
  RecordLine record;
  explicit Line(const std::string& fields) : text("QELLog:" + fields) {
    EXPECT_EQ(RecordLine::Parsed, record.read(text.data(), text.size())) << text;
  }
};

TEST(RecordFilter, EachConditionAndTheirCombination) {
  const std::vector<std::string> records = {
      "22/07/2005 10:00:00 Error wt1 ccd motor stalled at 12 mm",      // 0
      "22/07/2005 11:00:00 Warning wt2 ccd shutter cleaning up",       // 1
      "22/07/2005 12:00:00 Info wt10 dome motor dome closed",          // 2
      "23/07/2005 01:00:00 Critical ws-east ccd motor 100% over",      // 3
      "23/07/2005 02:00:00 Heartbeat wt1 ccd motor alive",             // 4
      "23/07/2005 03:00:00 Bogus  ccd motor empty workstation",        // 5
  };
  struct Case {
    const char* name;
    std::function<void(RecordFilter&)> set;
    std::vector<int> shown;
  };
  const int64_t july22noon = 1122033600;  // 2005-07-22T12:00:00Z
  const Case cases[] = {
      {"nothing set", [](RecordFilter&) {}, {0, 1, 2, 3, 4, 5}},
      {"priority warning", [](RecordFilter& f) { f.setMostLenient(QELMessage::Warning); },
       {0, 1, 3}},
      {"priority emergency", [](RecordFilter& f) { f.setMostLenient(QELMessage::Emergency); }, {}},
      {"priority debug leaves out heartbeat and unknown",
       [](RecordFilter& f) { f.setMostLenient(QELMessage::Debug); }, {0, 1, 2, 3}},
      {"workstation glob", [](RecordFilter& f) { f.addWorkstation("wt?"); }, {0, 1, 4}},
      {"workstation two globs", [](RecordFilter& f) { f.addWorkstation("wt1*"); f.addWorkstation("ws-*"); },
       {0, 2, 3, 4}},
      {"empty workstation", [](RecordFilter& f) { f.addWorkstation(""); }, {5}},
      {"label", [](RecordFilter& f) { f.addLabel("dome"); }, {2}},
      {"component class", [](RecordFilter& f) { f.addComponent("[ms]*"); }, {0, 1, 2, 3, 4, 5}},
      {"component exact", [](RecordFilter& f) { f.addComponent("shutter"); }, {1}},
      {"grep", [](RecordFilter& f) { std::string e; f.setGrep("clean|100%", e); }, {1, 3}},
      {"grep anchored", [](RecordFilter& f) { std::string e; f.setGrep("^(dome|stalled) ", e); },
       {0, 2}},
      {"since", [&](RecordFilter& f) { f.setSince(july22noon); }, {2, 3, 4, 5}},
      {"until", [&](RecordFilter& f) { f.setUntil(july22noon); }, {0, 1, 2}},
      {"since and until", [&](RecordFilter& f) { f.setSince(july22noon - 3600); f.setUntil(july22noon); },
       {1, 2}},
      {"all together",
       [&](RecordFilter& f) {
         std::string e;
         f.setMostLenient(QELMessage::Warning);
         f.addWorkstation("w*");
         f.addLabel("ccd");
         f.addComponent("motor");
         f.setGrep("[0-9]", e);
         f.setSince(july22noon);
       },
       {3}},
  };
  for (const Case& c : cases) {
    RecordFilter filter;
    c.set(filter);
    std::vector<int> shown;
    for (size_t i = 0; i < records.size(); ++i) {
      Line line(records[i]);
      if (filter.passes(line.record)) shown.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(c.shown, shown) << c.name;
  }
}

TEST(RecordFilter, AnExpressionThatDoesNotCompileIsRefused) {
  RecordFilter filter;
  std::string error;
  EXPECT_FALSE(filter.setGrep("(unclosed", error));
  EXPECT_FALSE(error.empty());
  Line line("22/07/2005 10:00:00 Error wt1 ccd motor x");
  EXPECT_TRUE(filter.passes(line.record));  // nothing was set
}

TEST(RecordsOptions, LevelsAndUsageErrors) {
  QELMessage::PriorityStates level = QELMessage::Unknown;
  EXPECT_TRUE(parsePriorityLevel("warning", level));
  EXPECT_EQ(QELMessage::Warning, level);
  EXPECT_TRUE(parsePriorityLevel("ERROR", level));
  EXPECT_EQ(QELMessage::Error, level);
  EXPECT_TRUE(parsePriorityLevel("0", level));
  EXPECT_EQ(QELMessage::Emergency, level);
  EXPECT_TRUE(parsePriorityLevel("unknown", level));
  EXPECT_EQ(QELMessage::Unknown, level);
  for (const char* bad : {"warn", "", "10", "-1", "bogus", "heartbeatXX"}) {
    EXPECT_FALSE(parsePriorityLevel(bad, level)) << bad;
  }

  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"f"}, true},
      {{"-f", "--json", "--priority", "error", "a", "b"}, true},
      {{"a", "--raw", "-v"}, true},
      {{"--count", "--json", "-"}, true},
      {{}, true},  // the default file
      {{"-n", "5", "a"}, true},
      {{"--no-pager", "--lines=0"}, true},
      {{"-n", "5x", "a"}, false},
      {{"a", "--lines"}, false},
      {{"--json", "--raw", "a"}, false},
      {{"--count", "--raw", "a"}, false},
      {{"--priority", "loud", "a"}, false},
      {{"--since", "yesterday", "a"}, false},
      {{"--until", "a"}, false},  // 'a' is taken as the time
      {{"--bogus", "a"}, false},
      {{"-x", "a"}, false},
      {{"a", "--grep"}, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tmsRecords")};
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    RecordsOptions options;
    const std::string problem = options.parse(static_cast<int>(argv.size() - 1), argv.data(), 0);
    EXPECT_EQ(c.ok, problem.empty()) << ::testing::PrintToString(c.args) << ": " << problem;
  }
}

}  // namespace
