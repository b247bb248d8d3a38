// The last records of a file found from its end, against the same records counted from its
// start: lines across the finder's blocks, a record line too long for the reader, an
// unfinished last line, a filter that passes few; and the ring that keeps the last N records
// of what cannot be read backwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "records/recordFilter.h"
#include "records/recordInput.h"
#include "records/recordLine.h"
#include "records/recordRing.h"
#include "records/recordTail.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

std::string record(int n, const std::string& workstation, size_t textLength) {
  return "2026-12-15T00:00:00+00:00 " + workstation + " local3.info tmsTest: QELLog:15/12/2026 " +
         "01:02:03 Info " + workstation + " ccd ccd record " + std::to_string(n) + " " +
         std::string(textLength, 'x');
}

// Counted from the start, as the reader goes forward: the offset of the line where the last
// `count` passing records begin (the first, when there are fewer; behind the lines that count,
// when none passes).
off_t lastFromTheStart(const std::string& text, const RecordFilter& filter,
                       unsigned long long count, bool lastLineComplete) {
  std::vector<off_t> passing;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool unfinished = end == std::string::npos;
    if (unfinished) end = text.size();
    RecordLine line;
    if ((!unfinished || lastLineComplete) && end - start < RecordInput::BufferSize &&
        line.read(text.data() + start, end - start) == RecordLine::Parsed && filter.passes(line)) {
      passing.push_back(static_cast<off_t>(start));
    }
    if (unfinished && !lastLineComplete && (count == 0 || passing.empty())) {
      return static_cast<off_t>(start);
    }
    start = end + 1;
  }
  if (count == 0 || passing.empty()) return static_cast<off_t>(text.size());
  return passing.size() < count ? passing.front() : passing[passing.size() - count];
}

TEST(RecordTailTest, FoundFromTheEndAsCountedFromTheStart) {
  // About 3 MB: the blocks end inside lines.  wt3's records are rare; record lines too long
  // for the reader's buffer stand near the end and among them.
  std::string lines;
  for (int i = 0; i < 6000; ++i) {
    lines += record(i, i % 50 == 0 ? "wt3" : "wt1", static_cast<size_t>(i * 7919 % 400)) + "\n";
    // Longer than the buffer, and than it and a block (where only its start is looked for).
    if (i == 5990) lines += record(-1, "wt3", RecordInput::BufferSize + 10) + "\n";
    if (i == 3000) lines += record(-2, "wt3", 5 * RecordInput::BufferSize) + "\n";
    if (i == 5995) lines += "a line of the daemon's own\n\n";
  }
  const std::string unfinished = record(6000, "wt3", 10);
  const std::string atTheLimit = record(6001, "wt1", 0);
  struct File {
    const char* name;
    std::string text;
  } const files[] = {
      {"ending with a newline", lines},
      {"with an unfinished last record", lines + unfinished},
      {"ending in a record line just short of the limit",
       lines + atTheLimit + std::string(RecordInput::BufferSize - 1 - atTheLimit.size(), 'y') +
           "\n"},
      {"empty", ""},
      {"one unfinished record", unfinished},
  };
  RecordFilter everything, rare, none;
  rare.addWorkstation("wt3");
  none.addWorkstation("nobody");
  const RecordFilter* const filters[] = {&everything, &rare, &none};
  TempDir dir("tms-tail");
  for (const File& file : files) {
    ASSERT_TRUE(testSupport::writeFile(dir / "log", file.text));
    const int fd = open((dir / "log").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const RecordFilter* filter : filters) {
      // The blocks of the program, and small ones that each line crosses often.
      RecordTail tail(*filter);
      RecordTail smallBlocks(*filter, 1000, 16 * 1024);
      for (unsigned long long count :
           {0ULL, 1ULL, 2ULL, 10ULL, 119ULL, 121ULL, 5999ULL, 100000ULL}) {
        for (bool lastLineComplete : {true, false}) {
          const off_t expected = lastFromTheStart(file.text, *filter, count, lastLineComplete);
          const off_t size = static_cast<off_t>(file.text.size());
          const std::string what = std::string(file.name) + ", " +
                                   (filter == &rare   ? "wt3 only"
                                    : filter == &none ? "none"
                                                      : "all") +
                                   ", last " + std::to_string(count) +
                                   (lastLineComplete ? "" : ", unfinished line left");
          EXPECT_EQ(expected, tail.startOfLast(fd, size, count, lastLineComplete)) << what;
          EXPECT_EQ(expected, smallBlocks.startOfLast(fd, size, count, lastLineComplete))
              << what << ", small blocks";
        }
      }
    }
    close(fd);
  }
}

TEST(RecordRingTest, KeepsTheLastRecordsInOrder) {
  std::vector<std::string> lines;
  for (int i = 0; i < 7; ++i) lines.push_back(record(i, "wt1", static_cast<size_t>(i % 3) * 40));
  struct Case {
    unsigned long long capacity;
    size_t added;
  } const cases[] = {{0, 7}, {3, 0}, {3, 2}, {3, 3}, {3, 7}, {10, 7}};
  for (const Case& c : cases) {
    RecordRing ring(c.capacity);
    // Filled twice: the second time in slots that held other records.
    for (int round = 0; round < 2; ++round) {
      ring.clear();
      RecordLine line;
      for (size_t i = 0; i < c.added; ++i) {
        const std::string& text = lines[(i + static_cast<size_t>(round)) % lines.size()];
        ASSERT_EQ(RecordLine::Parsed, line.read(text.data(), text.size()));
        ring.add(line);
      }
      std::vector<std::string> expected;
      for (size_t i = c.added > c.capacity ? c.added - c.capacity : 0; i < c.added; ++i) {
        const std::string& text = lines[(i + static_cast<size_t>(round)) % lines.size()];
        expected.push_back(text.substr(text.find("QELLog:")));
      }
      std::vector<std::string> kept;
      for (size_t i = 0; i < ring.size(); ++i) {
        RecordLine back;
        ring.get(i, back);
        kept.emplace_back(back.raw.data, back.raw.length);
      }
      EXPECT_EQ(expected, kept) << "capacity " << c.capacity << ", " << c.added << " added";
    }
  }
}

}  // namespace
