// The two steps of taking the state file, each with its result: what opening found, and what
// locking it then found, also when the path names another file between the steps.  And the
// image of the file, which takes updates in place only on a text it holds whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "state/stateImage.h"
#include "state/stateLock.h"
#include "state/stateWriter.h"
#include "tests/state/stateHelpers.h"

namespace {

using namespace stateTest;
using Found = StateLock::Found;

class StateLockStepsTest : public StateFileTest {};

TEST_F(StateLockStepsTest, EachStepSaysWhatItFound) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> between;  // after opening, before locking
    Found opened, locked;
  };
  StateLock other(path, 0600);
  const std::vector<Case> table = {
      {"missing", [] {}, [] {}, Found::NewFile, Found::NewFile},
      {"a state file", [&] { ASSERT_EQ(0, saveTo(path, numberedModules(1, 1, 2))); }, [] {},
       Found::File, Found::File},
      {"a directory", [&] { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); }, [] {}, Found::Directory,
       Found::Directory},
      {"renamed away between the steps", [&] { writeFile(path, "x"); },
       [&] {
         writeFile(dir / "other", "y");
         ASSERT_EQ(0, rename((dir / "other").c_str(), path.c_str()));
       },
       Found::File, Found::Moved},
      {"locked by another between the steps", [&] { writeFile(path, "x"); },
       [&] { ASSERT_TRUE(other.take().held()); }, Found::File, Found::InUse},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    other.release();
    rmdir(path.c_str());
    unlink(path.c_str());
    c.prepare();
    StateLock lock(path, 0600);
    StateLock::Opened opened = lock.open();
    EXPECT_EQ(c.opened, opened.result().found);
    c.between();
    const StateLock::Result result = lock.lock(std::move(opened));
    EXPECT_EQ(c.locked, result.found);
    EXPECT_EQ(result.held(), lock.held());
    if (result.held()) {
      EXPECT_TRUE(lock.forWriting());
      EXPECT_EQ(Found::InUse, StateLock(path, 0600).take().found);
    }
    if (c.locked == Found::Moved) {
      // take() tries the file that is there now.
      EXPECT_EQ(Found::File, lock.take().found);
      EXPECT_EQ("y", contentOf(path));
    }
  }
}

// Offsets go in place into a file read whole, never into one of which only a part was kept.
TEST_F(StateLockStepsTest, TheImageUpdatesInPlaceOnlyWhatItReadWhole) {
  const Positions entries = numberedModules(2, 1, 5);
  std::string text;
  std::vector<size_t> fields;
  StateWriter::write(entries, text, fields);
  Positions moved = entries;
  offsetOf(moved[1]) = 77;
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "read whole" : "larger than what is kept");
    writeFile(path, text);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    StateImage image;
    image.read(text.data(), text.size());
    if (!whole) {
      const std::string more(StateImage::MaxKeptText, ' ');
      image.read(more.data(), more.size());
    }
    image.wasRead(entries, true);
    EXPECT_TRUE(image.flushedWith(entries));
    int error = 0;
    EXPECT_EQ(whole ? 1 : 0, image.update(fd, moved, error));
    EXPECT_EQ(whole ? moved : entries, inFile(path));
    EXPECT_EQ(!whole, image.flushedWith(entries)) << "an update in place is no flush";
    close(fd);
  }
}

}  // namespace
