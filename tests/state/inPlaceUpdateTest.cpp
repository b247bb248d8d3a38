// Offsets and tails rewritten in place between saves: only in a file of the current text, only
// for standings of the same shape, and a kill in the middle of a stream of updates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "tests/state/stateHelpers.h"

namespace {

using namespace stateTest;

class InPlaceUpdateTest : public StateFileTest {};

// After every round that sent, offsets and tails go into the file in place: what a load then
// finds is what was last handed over, with no temporary file and no rename; a change of file,
// head, module or night waits for the next save.
TEST_F(InPlaceUpdateTest, OffsetsAndTailsAreUpdatedInPlace) {
  Positions now{position("/a", "/a.2", 1, 2, 3), waiting("/w", 5), position("/b", "/b.2", 1, 4, 0)};
  now[0].files[0].check = kept("", 0, 0, 0, "ab\n", "b\n").check;
  now[2].files.push_back(kept("/b.1", 1, 3, 7, "old\n", "old\n"));
  ASSERT_EQ(0, saveTo(path, now));
  StateFile state(path, report);
  Positions loaded;
  ASSERT_EQ(StateFile::Loaded, state.load(loaded));
  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  EXPECT_EQ(0, state.updateInPlace(now)) << "nothing moved";

  struct Step {
    const char* what;
    std::function<void(Positions&)> change;
    int result;  // of updateInPlace
  };
  const std::vector<Step> steps = {
      {"an offset", [](Positions& p) { offsetOf(p[0]) = 4096; }, 1},
      {"a tail longer and shorter",
       [](Positions& p) {
         p[0].files[0].check = kept("", 0, 0, 0, "ab\n", std::string(32, 'z')).check;
         p[2].files[1].check = kept("", 0, 0, 0, "old\n", "").check;
       },
       1},
      {"offsets of two modules, the second file",
       [](Positions& p) {
         offsetOf(p[0]) = 9999999999;
         offsetOf(p[2], 1) = 8;
       },
       1},
      {"an offset that grows by a digit", [](Positions& p) { offsetOf(p[2]) = 123456789012; }, 1},
      {"a head", [](Positions& p) { p[0].files[0].check.head[0] = 'X'; }, 0},
      {"a new file", [](Positions& p) { p[0].files[0].position.file.inode = 77; }, 0},
      {"a path", [](Positions& p) { p[2].files[1].path = "/b.0"; }, 0},
      {"a file dropped", [](Positions& p) { p[2].files.pop_back(); }, 0},
      {"a night", [](Positions& p) { p[1].waitingNight = 6; }, 0},
      {"a module more", [](Positions& p) { p.push_back(waiting("/x", 1)); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Positions next = now;
    step.change(next);
    const std::string text = contentOf(path);
    EXPECT_EQ(step.result, state.updateInPlace(next));
    if (step.result == 1) {
      EXPECT_EQ(next, inFile(path));
      now = next;
    } else {
      EXPECT_EQ(text, contentOf(path));
      EXPECT_EQ(now, inFile(path));
    }
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(std::vector<std::string>{}, besides());
  }
  // The once-a-second save writes the change that could not go in place, and updates in place
  // go on from there.
  Positions next = now;
  next.push_back(waiting("/x", 1));
  EXPECT_EQ(1, state.saveIfDue(next, 0));
  EXPECT_EQ(next, inFile(path));
  offsetOf(next[0]) = 500;
  EXPECT_EQ(1, state.updateInPlace(next));
  EXPECT_EQ(next, inFile(path));
  EXPECT_EQ(1, state.saveIfDue(next, at(1s))) << "moved since the last save: flushed a second on";
  EXPECT_EQ(0, state.saveIfDue(next, at(3s)));
  EXPECT_EQ("", reported());
}

// A file that is not exactly what this program writes (a version 1 file, a damaged one) is not
// written in place: the first save writes it whole.
TEST_F(InPlaceUpdateTest, OnlyAFileOfTheCurrentTextIsUpdatedInPlace) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"version 1", "tmsTest-state 1\n1 2 3 /a /a.1\nend 1\n"},
      {"damaged",
       "tmsTest-state 2\nmodule - /a\nfile 00000000000000000003 " + dots(64) + " 1 2 - /a.1\n"},
      {"empty", ""},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    writeFile(path, f.second);
    StateFile state(path, report);
    Positions entries;
    state.load(entries);
    reported();
    EXPECT_EQ(0, state.updateInPlace({position("/a", "/a.1", 1, 2, 30)}));
    EXPECT_EQ(f.second, contentOf(path));
    ASSERT_EQ(0, state.save({position("/a", "/a.1", 1, 2, 30)}));
    EXPECT_EQ(1, state.updateInPlace({position("/a", "/a.1", 1, 2, 31)}));
    EXPECT_EQ(Positions{position("/a", "/a.1", 1, 2, 31)}, inFile(path));
  }
}

// A process killed at any moment of a stream of updates in place leaves a whole file that
// holds the last update or the one before: the offsets of 300 modules move together.
TEST_F(InPlaceUpdateTest, AKilledUpdateInPlaceLeavesAWholeFile) {
  const Positions entries = numberedModules(300, 1, 0);
  ASSERT_EQ(0, saveTo(path, entries));
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    killAtRandom(rng, [this](const std::function<void()>& started) {
      std::ostringstream quiet;
      StateFile state(path, quiet);
      Positions mine;
      if (state.load(mine) != StateFile::Loaded) _exit(1);
      started();
      for (int64_t n = offsetOf(mine[0]) + 1;; ++n) {
        for (ModuleStanding& m : mine) offsetOf(m) = n;
        if (state.updateInPlace(mine) != 1) _exit(2);
      }
    });

    Positions now = load(path, StateFile::Loaded);
    ASSERT_EQ(entries.size(), now.size());
    // Each module's offset is the last or the one before: a write cut short between two
    // modules, never inside one.
    int64_t low = INT64_MAX, high = 0;
    for (ModuleStanding& m : now) {
      low = std::min(low, offsetOf(m));
      high = std::max(high, offsetOf(m));
    }
    EXPECT_LE(high - low, 1);
  }
  EXPECT_EQ("", reported());
}

// A save that fails leaves the file as the last good save wrote it, and the updates in place
// that follow go on writing into that text where its fields are, not where the failed save's
// text, of another shape, would have had them.
TEST_F(InPlaceUpdateTest, AFailedSaveLeavesTheUpdatesInPlaceOnTheFileThatIsThere) {
  StateFile state(path, report);
  lock(state);
  Positions saved{position("/a", "/a.2", 1, 2, 3), position("/b", "/b.2", 1, 4, 5)};
  ASSERT_EQ(0, state.save(saved));

  // The directory away for a moment: the next save, of another shape, cannot be made.
  const std::string away = dir.path() + ".away";
  ASSERT_EQ(0, rename(dir.path().c_str(), away.c_str()));
  Positions reshaped{position("/a-module-of-a-much-longer-name", "/a.2", 1, 2, 3),
                     waiting("/w", 5), position("/b", "/b.2", 1, 4, 5)};
  EXPECT_NE(0, state.save(reshaped));
  ASSERT_EQ(0, rename(away.c_str(), dir.path().c_str()));

  offsetOf(saved[0]) = 4096;
  offsetOf(saved[1]) = 77;
  EXPECT_EQ(1, state.updateInPlace(saved));
  EXPECT_EQ(saved, inFile(path));
}

}  // namespace
