// What StateFile adds to its parts: the gate that keeps saves to one a second and only when a
// position moved, loaded positions that need no save, and the cost of a round (no system call
// when nothing moved, one rename per save, one pwrite per update in place).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "tests/state/stateHelpers.h"

namespace {

using namespace stateTest;

// The gate: a save only when a position moved and a second has passed since the last try.
// Each expected write is checked by removing the file and seeing it come back.
TEST_F(StateFileTest, SavesAtMostOnceASecondAndOnlyWhenSomethingMoved) {
  StateFile state(path, report);
  lock(state);

  const Positions start{position("/a", "/a.1", 1, 2, 100), position("/b", "/b.1", 1, 3, 0)};
  Positions now = start;

  EXPECT_EQ(1, state.saveIfDue(now, at(10s)));
  EXPECT_EQ(start, inFile(path));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, at(20s)));  // nothing moved
  EXPECT_FALSE(exists(path));

  offsetOf(now[1]) = 50;
  EXPECT_EQ(1, state.saveIfDue(now, at(21s)));
  EXPECT_EQ(now, inFile(path));
  unlink(path.c_str());
  offsetOf(now[0]) = 200;
  EXPECT_EQ(0, state.saveIfDue(now, at(21s + 999ms)));  // too soon
  EXPECT_FALSE(exists(path));
  now[0].files[0].path = "/a.2";  // a new night's file, from its start
  offsetOf(now[0]) = 0;
  EXPECT_EQ(1, state.saveIfDue(now, at(22s)));
  EXPECT_EQ(now, inFile(path));

  // The save at the stop does not wait.
  offsetOf(now[1]) = 60;
  EXPECT_EQ(0, state.save(now));
  EXPECT_EQ(now, inFile(path));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, at(30s)));
  EXPECT_FALSE(exists(path));
  EXPECT_EQ("", reported());
}

TEST_F(StateFileTest, LoadedPositionsNeedNoSaveAndFailedSavesAreRetriedASecondLater) {
  const Positions saved{position("/a", "/a.1", 1, 2, 100)};
  ASSERT_EQ(0, saveTo(path, saved));
  StateFile state(path, report);
  Positions now;
  ASSERT_EQ(StateFile::Loaded, state.load(now));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, 0));
  EXPECT_FALSE(exists(path));

  const std::string inside = dir / "later/state";
  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0700));
  StateFile later(inside, report);
  lock(later);
  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));

  EXPECT_EQ(-1, later.saveIfDue(now, 0));
  EXPECT_EQ(0, later.saveIfDue(now, at(500ms)));
  EXPECT_EQ(-1, later.saveIfDue(now, at(1s)));
  EXPECT_EQ(1, lineCount(reported()));
  ASSERT_EQ(0, rename((dir / "gone").c_str(), (dir / "later").c_str()));
  EXPECT_EQ(0, later.saveIfDue(now, at(1500ms)));
  EXPECT_EQ(1, later.saveIfDue(now, at(2s)));
  EXPECT_EQ("tmsTest: positions saved to " + inside + " again\n", reported());
  EXPECT_EQ(saved, inFile(inside));
}

// The cost, seen by strace in a second run of this test: a round where nothing moved makes no
// system call at all, a save makes one creation, one write, one flush, one rename (and takes
// the lock to the new file), and an update in place makes one pwrite.
void tracedRounds(const std::string& where) {
  std::ostringstream report;
  StateFile state(where + "/state", report);
  Positions none;
  state.load(none);

  Positions entries;
  for (int i = 0; i < 100; ++i) {
    entries.push_back(position("/logs/module" + std::to_string(i),
                               "/logs/module" + std::to_string(i) + ".2005-07-22", 2049, i, 0));
  }
  state.saveIfDue(entries, 0);
  access((where + "/quiet-begin").c_str(), F_OK);
  for (int second = 1; second <= 100; ++second) state.saveIfDue(entries, at(second * 1s));
  access((where + "/quiet-end").c_str(), F_OK);
  offsetOf(entries[7]) = 4096;
  access((where + "/busy-begin").c_str(), F_OK);
  state.saveIfDue(entries, at(200s));
  access((where + "/busy-end").c_str(), F_OK);
  offsetOf(entries[8]) = 4096;
  access((where + "/in-place-begin").c_str(), F_OK);
  state.updateInPlace(entries);
  access((where + "/in-place-end").c_str(), F_OK);
}

// The names of the system calls made between the two marks.
std::vector<std::string> callsBetween(const std::string& trace, const std::string& begin,
                                      const std::string& end) {
  std::istringstream lines(trace);
  std::string line;
  std::vector<std::string> calls;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.find(begin) != std::string::npos) {
      inside = true;
    } else if (line.find(end) != std::string::npos) {
      break;
    } else if (inside) {
      // strace pads a short PID with blanks: "123   openat(...".
      const size_t nameBegin = line.find_first_not_of(' ', line.find(' '));
      std::string name = line.substr(nameBegin, line.find('(') - nameBegin);
      // The C library draws random bits now and then to make a unique name, not at every save.
      if (name != "getrandom") calls.push_back(std::move(name));
    }
  }
  return calls;
}

TEST_F(StateFileTest, AQuietRoundCallsNothingASaveRenamesOnceAndAnUpdateWritesOnce) {
  if (const char* where = getenv("TMS_STATE_TRACE_DIR")) return tracedRounds(where);
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The leak check cannot run under a tracer; the untraced run still makes it.
  const std::string command = "TMS_STATE_TRACE_DIR='" + dir.path() +
                              "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\""
                              " strace -f -qq -o '" +
                              dir / "trace" + "' '" + self +
                              "' --gtest_filter=StateFileTest."
                              "AQuietRoundCallsNothingASaveRenamesOnceAndAnUpdateWritesOnce"
                              " >/dev/null 2>&1";
  ASSERT_EQ(0, system(command.c_str()));
  const std::string trace = contentOf(dir / "trace");
  ASSERT_NE(std::string::npos, trace.find("busy-end")) << trace;
  EXPECT_EQ(std::vector<std::string>{}, callsBetween(trace, "quiet-begin", "quiet-end"));
  const std::vector<std::string> busy = {"openat", "fchmod", "write", "fsync",
                                         "flock",  "rename", "close"};
  EXPECT_EQ(busy, callsBetween(trace, "busy-begin", "busy-end"));
  EXPECT_EQ(std::vector<std::string>{"pwrite64"},
            callsBetween(trace, "in-place-begin", "in-place-end"));
}

}  // namespace
