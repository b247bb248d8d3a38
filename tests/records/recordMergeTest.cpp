// Several inputs as one stream in time order, with the lines that hold no record, or a record
// that does not parse, passed over and counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/recordMerge.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

std::string record(const char* time, const char* text) {
  return std::string("2005-07-22T00:00:00+00:00 wt1 local3.info tmsTest: QELLog:22/07/2005 ") +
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

}  // namespace
