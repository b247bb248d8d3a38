// The looks at a quiet file: those of files opened in the same second come in different
// seconds, a look made in place of a poll's read tells what the read and the look after it
// would have told, and the content check holds for what was read and only for that.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sources/quietFileCheck.h"
#include "support/monotonicClock.h"
#include "tests/support/tempDir.h"

namespace {

void writeFile(const std::string& path, const std::string& text, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

class QuietLook : public ::testing::Test {
 protected:
  // A followed file holding text, read to its end.
  void follow(const std::string& text) {
    writeFile(path, text, O_TRUNC);
    file = std::make_unique<FollowedFile>(new RWFileExt(path.c_str(), "r"), path.c_str(),
                                          TimeStamp(22, 7, 2005));
    while (file->poll([](const char*, int) {}) > 0) {
    }
    ASSERT_EQ(file->readOffset(), static_cast<long>(text.size()));
  }

  TempDir dir;
  const std::string path = dir / "ccd.2005-07-22";
  std::unique_ptr<FollowedFile> file;
};

void waitForNextSecond(int64_t second) {
  while (coarseMonotonicSeconds() == second) usleep(1000);
}

TEST(QuietFileCheckSpread, ChecksOpenedInOneSecondLookInDifferentSeconds) {
  QuietFileCheck checks[QuietFileCheck::CheckSeconds];
  int64_t opened = 0;
  do {  // all opened within one second of the coarse clock
    waitForNextSecond(coarseMonotonicSeconds());
    opened = coarseMonotonicSeconds();
    for (QuietFileCheck& check : checks) check.opened();
  } while (coarseMonotonicSeconds() != opened);
  for (QuietFileCheck& check : checks) EXPECT_FALSE(check.quietCheckDue());
  waitForNextSecond(opened);
  ASSERT_EQ(coarseMonotonicSeconds(), opened + 1);
  int due = 0;
  for (QuietFileCheck& check : checks) due += check.quietCheckDue() ? 1 : 0;
  EXPECT_EQ(due, 1) << "one check of " << QuietFileCheck::CheckSeconds << " a second";
}

// What lookBeforeRead finds after the file or its path changed as named.
TEST_F(QuietLook, LookInPlaceOfARead) {
  const std::string text = "12:00:00.000 [Info] first\n12:00:01.000 [Info] second\n";
  struct Case {
    const char* change;
    QuietFileCheck::Finding expected;
  };
  const Case cases[] = {
      {"none", QuietFileCheck::Unchanged},
      {"grown", QuietFileCheck::NotQuiet},
      {"cut shorter", QuietFileCheck::StartedAnew},
      {"written again as long", QuietFileCheck::StartedAnew},
      {"replaced", QuietFileCheck::NotQuiet},
      {"removed", QuietFileCheck::NotQuiet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    follow(text);
    QuietFileCheck check;
    check.opened();
    const std::string change = c.change;
    if (change == "grown") writeFile(path, "12:00:02.000 [Info] third\n", O_APPEND);
    if (change == "cut shorter") writeFile(path, "12:00:00.000 [Info] first\n", O_TRUNC);
    if (change == "written again as long") {
      writeFile(path, "12:00:00.000 [Info] FIRST\n12:00:01.000 [Info] second\n", O_TRUNC);
    }
    if (change == "replaced") {
      ASSERT_EQ(unlink(path.c_str()), 0);
      writeFile(path, text, O_TRUNC);
    }
    if (change == "removed") {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    EXPECT_EQ(check.lookBeforeRead(*file, path.c_str()), c.expected);
    std::remove(path.c_str());
  }
}

// A file whose path names another file now is found replaced by the look after a read, started
// anew when the open file is shorter too, and left as it is when its path names nothing.
TEST_F(QuietLook, LookAfterARead) {
  const std::string text = "12:00:00.000 [Info] first\n";
  follow(text);
  QuietFileCheck check;
  check.opened();
  EXPECT_EQ(check.look(*file, path.c_str()), QuietFileCheck::Unchanged);
  ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
  EXPECT_EQ(check.look(*file, path.c_str()), QuietFileCheck::Unchanged);
  writeFile(path, text, O_TRUNC);
  EXPECT_EQ(check.look(*file, path.c_str()), QuietFileCheck::Replaced);
  ASSERT_EQ(truncate((path + ".old").c_str(), 0), 0);
  EXPECT_EQ(check.look(*file, path.c_str()), QuietFileCheck::StartedAnew);
}

// The first line and the bytes before the position, read together when they lie close and
// apart when not: each change of either is seen.
TEST_F(QuietLook, ContentCheckSeesEachChange) {
  const std::string shortText = "12:00:00.000 [Info] first\n12:00:01.000 [Info] two\n";
  const std::string longText = shortText + std::string(200, 'x') + "\n" + shortText;
  for (const std::string& text : {shortText, longText}) {
    struct Case {
      long at;  // where one byte is changed; -1: none
      bool holds;
    };
    const Case cases[] = {{-1, true},
                          {3, false},
                          {static_cast<long>(text.size()) - 3, false},
                          {static_cast<long>(text.size()) - 40, text.size() > 100}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, changed at " + std::to_string(c.at));
      follow(text);
      std::string changed = text;
      if (c.at >= 0) changed[static_cast<size_t>(c.at)] = '#';
      writeFile(path, changed, 0);
      EXPECT_EQ(file->stillHoldsWhatWasRead(true), c.holds);
    }
  }
}

}  // namespace
