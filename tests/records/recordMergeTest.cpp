// Several inputs as one stream in time order, with the lines that hold no record, or a record
// that does not parse, passed over and counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/recordCopies.h"
#include "records/recordMerge.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

std::string record(const char* time, const char* text) {
  return std::string("2005-07-22T00:00:00+00:00 wt1 local3.info tmsTest: QELLog:22/07/2005 ") +
         time + " Info wt1 ccd ccd " + text + "\n";
}

// The same record as another central host wrote it: its own receive time and host name.
std::string atSecondHost(const char* time, const char* text) {
  return std::string("2005-07-22T00:00:07.5+00:00 wt1 local3.info tmsTest: QELLog:22/07/2005 ") +
         time + " Info wt1 ccd ccd " + text + "\n";
}

class RecordMergeTest : public ::testing::Test {
 protected:
  // The texts of all records in the order the merge gives them.
  std::vector<std::string> merged(const std::vector<std::string>& files) {
    std::vector<RecordInput*> plain;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = dir / ("in" + std::to_string(i));
      EXPECT_TRUE(testSupport::writeFile(path, files[i]));
      inputs.emplace_back(new RecordInput(path, false));
      EXPECT_EQ(0, inputs.back()->open());
      plain.push_back(inputs.back().get());
    }
    merge.reset(new RecordMerge(plain));
    std::vector<std::string> texts;
    const RecordLine* line;
    while (merge->next(line) == RecordMerge::Record) {
      texts.emplace_back(line->text.data, line->text.length);
      merge->consume();
    }
    EXPECT_EQ(RecordMerge::Ended, merge->next(line));
    return texts;
  }

  TempDir dir{"tms-merge"};
  std::vector<std::unique_ptr<RecordInput>> inputs;
  std::unique_ptr<RecordMerge> merge;
};

TEST_F(RecordMergeTest, EarliestFirstAndTheFirstInputOnEqualTimes) {
  const std::vector<std::string> texts = merged({
      record("10:00:00", "a1") + record("10:00:02", "a2") + record("10:00:05", "a3"),
      record("10:00:01", "b1") + record("10:00:02", "b2") + record("10:00:09", "b3"),
      record("09:00:00", "c1"),
      "",
  });
  EXPECT_EQ((std::vector<std::string>{"c1", "a1", "b1", "a2", "b2", "a3", "b3"}), texts);
  EXPECT_EQ(7u, merge->records());
}

// An input out of order in itself keeps its own order: the merge reads each input once, front
// to back, and never holds more than one record of each.
TEST_F(RecordMergeTest, EachInputKeepsItsOwnOrder) {
  const std::vector<std::string> texts = merged({
      record("10:00:05", "a1") + record("10:00:00", "a2"),
      record("10:00:03", "b1"),
  });
  EXPECT_EQ((std::vector<std::string>{"b1", "a1", "a2"}), texts);
}

TEST_F(RecordMergeTest, LinesWithoutARecordAndUnparsedRecordsAreCounted) {
  const std::vector<std::string> texts = merged({
      "rsyslogd: started\n" + record("10:00:00", "a1") + "\n" + "x QELLog:garbage\n" +
          record("10:00:01", "a2") + "QELLog:22/07/2005 10:00:02 Info w\n" + "tail without newline",
      "junk\n" + record("10:00:00", "b1"),
  });
  EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a2"}), texts);
  EXPECT_EQ(3u, merge->records());
  EXPECT_EQ(4u, merge->withoutRecord());  // the daemon's line, the empty one, the tail, junk
  EXPECT_EQ(2u, merge->unparsed());
}

// Two central hosts that both received every record: a record both files hold shows once, a
// record that a resend put twice into one file shows twice, a record only one host has shows
// once, and within a single input nothing is passed over.
TEST_F(RecordMergeTest, ARecordThatSeveralInputsHoldShowsAsOftenAsTheInputHoldingItMost) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> texts;
    unsigned long long copies;
  };
  const std::vector<Case> cases = {
      {"both hosts have every record",
       {record("10:00:00", "a") + record("10:00:00", "b") + record("10:00:01", "c"),
        atSecondHost("10:00:00", "a") + atSecondHost("10:00:00", "b") +
            atSecondHost("10:00:01", "c")},
       {"a", "b", "c"},
       3},
      {"a resend put one twice into the first file",
       {record("10:00:00", "a") + record("10:00:00", "a") + record("10:00:01", "b"),
        atSecondHost("10:00:00", "a") + atSecondHost("10:00:01", "b")},
       {"a", "a", "b"},
       2},
      {"the second host was away for the middle",
       {record("10:00:00", "a") + record("10:00:01", "b") + record("10:00:02", "c"),
        atSecondHost("10:00:00", "a") + atSecondHost("10:00:02", "c")},
       {"a", "b", "c"},
       2},
      {"the first host came back later: its catch-up after newer records",
       {record("10:00:00", "a") + record("10:00:03", "d") + record("10:00:01", "b"),
        atSecondHost("10:00:00", "a") + atSecondHost("10:00:01", "b") +
            atSecondHost("10:00:03", "d")},
       {"a", "b", "d"},
       3},
      {"the same text in another second is another record",
       {record("10:00:00", "a"), atSecondHost("10:00:01", "a")},
       {"a", "a"},
       0},
      {"one input: a record twice is shown twice",
       {record("10:00:00", "a") + record("10:00:00", "a")},
       {"a", "a"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inputs.clear();
    EXPECT_EQ(c.texts, merged(c.files));
    EXPECT_EQ(c.copies, merge->copies());
  }
}

// Copies are still known after the table has grown many times over.
TEST(RecordCopiesTest, CopiesAreKnownAcrossManyRecords) {
  const int Records = 5000;
  std::vector<std::string> lines;
  for (int i = 0; i < Records; ++i) {
    // 100 records a second over 50 seconds.
    lines.push_back("QELLog:22/07/2005 10:00:" + std::to_string(10 + i / 100) +
                    " Info wt1 ccd ccd line " + std::to_string(i));
  }
  RecordCopies copies(2);
  RecordLine record;
  for (size_t input = 0; input < 2; ++input) {
    int copiesSeen = 0;
    for (const std::string& line : lines) {
      ASSERT_EQ(RecordLine::Parsed, record.read(line.data(), line.size())) << line;
      copiesSeen += copies.isCopy(record, input);
    }
    EXPECT_EQ(input == 0 ? 0 : Records, copiesSeen);
  }
}

}  // namespace
