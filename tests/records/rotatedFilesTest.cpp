// The names of a records file's rotated files, and their order, oldest first: numbered and
// dated names, with and without a compressor's suffix, a file being compressed, names that
// only look alike, and both kinds of names beside each other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "records/rotatedFiles.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

// For a numbered name the rank is the number, for a dated one the date read as one integer:
// central.log-20261214.gz gives 20261214, dated and compressed. The near misses each break one
// rule: no number, number zero, something after the number, a date of seven or nine digits, a
// month or day that does not exist.
TEST(RotatedNames, Table) {
  struct Case {
    const char* name;
    bool rotated;
    long rank;
    bool dated;
    bool compressed;
  } const cases[] = {
      {"central.log.1", true, 1, false, false},
      {"central.log.2.gz", true, 2, false, true},
      {"central.log.92.zst", true, 92, false, true},
      {"central.log.10.xz", true, 10, false, true},
      {"central.log.3.bz2", true, 3, false, true},  // listed, to be said as not read
      {"central.log-20261215", true, 20261215, true, false},
      {"central.log-20261214.gz", true, 20261214, true, true},
      {"central.log", false, 0, false, false},
      {"central.log.", false, 0, false, false},
      {"central.log.0", false, 0, false, false},
      {"central.log.1.old", false, 0, false, false},
      {"central.log.x.gz", false, 0, false, false},
      {"central.log.gz", false, 0, false, false},
      {"central.logs.1", false, 0, false, false},
      {"central.log-2026121", false, 0, false, false},
      {"central.log-202612150", false, 0, false, false},
      {"central.log-20261315", false, 0, false, false},  // no month 13
      {"central.log-20261200", false, 0, false, false},
      {"central.log-2026-12-15", false, 0, false, false},  // another date format
      {"local3.log.1", false, 0, false, false},
  };
  for (const Case& c : cases) {
    long rank = 0;
    bool dated = false, compressed = false;
    EXPECT_EQ(c.rotated, isRotatedName("central.log", c.name, rank, dated, compressed)) << c.name;
    // For a refused name only the verdict counts; what isRotatedName leaves in the rank and the
    // flags is not looked at.
    if (!c.rotated) continue;
    EXPECT_EQ(c.rank, rank) << c.name;
    EXPECT_EQ(c.dated, dated) << c.name;
    EXPECT_EQ(c.compressed, compressed) << c.name;
  }
}

// The content goes in first, because writing would move the modification time that utimes then
// sets. A failed ASSERT here leaves only this helper, and the calling test goes on.
void touch(const std::string& path, time_t modified) {
  ASSERT_TRUE(testSupport::writeFile(path, "x\n"));
  const timeval times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(0, utimes(path.c_str(), times));
}

// Cuts the directory and the slash after it from each path, hence the size plus one, and keeps the
// order of the list.
std::vector<std::string> namesOf(const std::vector<RotatedFile>& files, const TempDir& dir) {
  std::vector<std::string> names;
  for (const RotatedFile& file : files) names.push_back(file.path.substr(dir.path().size() + 1));
  return names;
}

// Five of the ten entries made here are to come back: 10, 4, 3, 2, 1, the highest number being the
// oldest. The live file, another log's file, the .old name, the directory and the half-written
// .4.gz stay out.
TEST(RotatedFiles, OldestFirst) {
  TempDir dir("tms-rotated");
  const time_t day = 86400, base = 1765000000;
  touch(dir / "central.log", base + 10 * day);
  touch(dir / "central.log.1", base + 9 * day);
  touch(dir / "central.log.2.gz", base + 8 * day);
  // Number 10 has to come before 4; ordered as text it would land beside 1.
  touch(dir / "central.log.10.gz", base + 0 * day);
  touch(dir / "central.log.3.gz", base + 7 * day);
  // Being compressed: the plain one is whole, the compressed one not yet.
  touch(dir / "central.log.4", base + 6 * day);
  touch(dir / "central.log.4.gz", base + 6 * day + 60);
  touch(dir / "local3.log.1", base + 9 * day);
  touch(dir / "central.log.1.old", base + 9 * day);
  // The name fits the pattern, but a directory holds no records and must not be listed.
  ASSERT_EQ(0, mkdir((dir / "central.log.5").c_str(), 0755));
  EXPECT_EQ((std::vector<std::string>{"central.log.10.gz", "central.log.4", "central.log.3.gz",
                                      "central.log.2.gz", "central.log.1"}),
            namesOf(rotatedFilesOf(dir / "central.log"), dir));
  const std::vector<RotatedFile> files = rotatedFilesOf(dir / "central.log");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(base + 0 * day, files[0].modified);
  // The two bytes are the "x\n" that touch writes.
  EXPECT_EQ(2, files[0].size);
  EXPECT_NE(0u, files[0].inode);
  EXPECT_NE(files[0].inode, files[1].inode);
  // A directory that does not exist gives an empty list.
  EXPECT_TRUE(rotatedFilesOf(dir / "missing/central.log").empty());
}

// The configuration changed from numbers to dates: the two kinds meet by modification time.
TEST(RotatedFiles, NumberedAndDatedInOneOrder) {
  // Ranks cannot be compared across the two kinds: numbers fall towards the newest file (3, 2, 1)
  // while dates rise (20261210, 20261211). One day between the files makes the expected order
  // plain.
  TempDir dir("tms-rotated-both");
  const time_t day = 86400, base = 1765000000;
  touch(dir / "central.log.3.gz", base + 1 * day);
  touch(dir / "central.log.2.gz", base + 2 * day);
  touch(dir / "central.log.1", base + 3 * day);
  touch(dir / "central.log-20261210.gz", base + 4 * day);
  touch(dir / "central.log-20261211", base + 5 * day);
  EXPECT_EQ((std::vector<std::string>{"central.log.3.gz", "central.log.2.gz", "central.log.1",
                                      "central.log-20261210.gz", "central.log-20261211"}),
            namesOf(rotatedFilesOf(dir / "central.log"), dir));
}

}  // namespace
