// The state file held locked from the load on: paths that are no file, a file made and locked
// at the load (through a link too) or the path refused when no file can be made there, a file
// that cannot be read, and the lock that keeps a second program off through every save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "tests/state/stateHelpers.h"

namespace {

using namespace stateTest;

class StateLockTest : public StateFileTest {};

TEST_F(StateLockTest, WhatIsNoFileIsNamedInOneLine) {
  struct Case {
    const char* what;
    std::string path;
    int result;
    std::string said;
  };
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  mkdir((dir / "directory").c_str(), 0700);
  writeFile(dir / "plain", "x");
  writeFile(dir / "empty", "");
  const std::string notKept =
      "; it is left as it is, positions are not kept, and every module starts at the end of its "
      "file\n";
  const std::vector<Case> table = {
      {"missing", dir / "missing", StateFile::NoFile,
       "tmsTest: no saved positions in " + dir / "missing" +
           " yet; every module starts at the end of its file\n"},
      {"empty", dir / "empty", StateFile::NoFile,
       "tmsTest: no saved positions in " + dir / "empty" +
           ": the file is empty; every module starts at the end of its file\n"},
      {"a directory", dir / "directory", StateFile::Unusable,
       "tmsTest: cannot use the saved positions in " + dir / "directory" + ": Is a directory" +
           notKept},
      {"a named pipe", fifo, StateFile::Unusable,
       "tmsTest: cannot use the saved positions in " + fifo + ": not a regular file" + notKept},
      {"below a plain file", dir / "plain/state", StateFile::Unusable,
       "tmsTest: cannot use the saved positions in " + dir / "plain/state" + ": Not a directory" +
           notKept},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Positions{}, load(c.path, c.result));
    EXPECT_EQ(c.said, reported());
  }
  // A missing file is made at once (empty), so that a second program finds it locked.
  EXPECT_EQ("", contentOf(dir / "missing"));
  struct stat status;
  ASSERT_EQ(0, stat(fifo.c_str(), &status));
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// Wherever the path leads, the file is either made (or found) and locked at the load, so that
// a second program on the same path finds it in use before the first save and after it, or the
// path is refused in one line and nothing is made there, then or later.  A link is followed;
// the first save puts a file in its place.
TEST_F(StateLockTest, AStateFileIsMadeAndLockedOrRefused) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> prepare;
    int result;
    std::string said;  // the load's line after "tmsTest: "
  };
  const std::string notKept =
      "positions are not kept, and every module starts at the end of its file\n";
  const std::string link = dir / "link", target = dir / "target";
  const Positions older{position("/a", "/a.1", 1, 2, 3)};
  const std::vector<Case> table = {
      {"a link to a file not made yet", link,
       [&] { ASSERT_EQ(0, symlink(target.c_str(), link.c_str())); }, StateFile::NoFile,
       "no saved positions in " + link + " yet; every module starts at the end of its file\n"},
      {"a link to a state file", link,
       [&] {
         ASSERT_EQ(0, saveTo(target, older));
         ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
       },
       StateFile::Loaded, ""},
      {"a link into a missing directory", link,
       [&] { ASSERT_EQ(0, symlink((dir / "missing/state").c_str(), link.c_str())); },
       StateFile::Unusable,
       "cannot use the saved positions in " + link + ": it is a symbolic link to " +
           dir / "missing/state" +
           ", which cannot be made: No such file or directory; it is left as it is, " + notKept},
      {"a missing directory", dir / "missing/state", [] {}, StateFile::Unusable,
       "cannot use the saved positions in " + dir / "missing/state" +
           ": there is no file and none can be made: No such file or directory; " + notKept},
      {"a link to itself", link, [&] { ASSERT_EQ(0, symlink(link.c_str(), link.c_str())); },
       StateFile::Unusable,
       "cannot use the saved positions in " + link +
           ": Too many levels of symbolic links; it is left as it is, " + notKept},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    c.prepare();
    reported();
    struct stat before;
    const bool wasThere = lstat(c.path.c_str(), &before) == 0;
    auto state = std::make_unique<StateFile>(c.path, report);
    Positions entries;
    EXPECT_EQ(c.result, state->load(entries));
    EXPECT_EQ(c.said.empty() ? "" : "tmsTest: " + c.said, reported());
    const auto second = [&] {
      StateFile other(c.path, report);
      Positions theirs;
      const int result = other.load(theirs);
      reported();
      return result;
    };
    const Positions now{position("/b", "/b.1", 1, 4, 5)};
    if (c.result == StateFile::Unusable) {
      EXPECT_FALSE(state->writable());
      EXPECT_EQ(-1, state->save(now));
      EXPECT_EQ(0, state->saveIfDue(now, 0));
      struct stat after;
      EXPECT_EQ(wasThere, lstat(c.path.c_str(), &after) == 0);
      if (wasThere) {
        EXPECT_EQ(before.st_ino, after.st_ino);
      }
      EXPECT_FALSE(exists(dir / "missing"));
      EXPECT_EQ(std::vector<std::string>{}, besides());
      EXPECT_EQ("", reported());
      continue;
    }
    EXPECT_TRUE(state->writable());
    EXPECT_EQ(c.result == StateFile::Loaded ? older : Positions{}, entries);
    EXPECT_EQ(StateFile::InUse, second());
    ASSERT_EQ(0, state->save(now));
    struct stat after;
    ASSERT_EQ(0, lstat(c.path.c_str(), &after));
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(StateFile::InUse, second());
    state.reset();
    EXPECT_EQ(now, load(c.path, StateFile::Loaded));
    EXPECT_EQ("", reported());
  }
}

// A missing file that this user may not make (its directory is another's) is refused at once,
// not left for the first save to find.
TEST_F(StateLockTest, AFileThatCannotBeMadeIsRefusedAtTheLoad) {
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions entries;
    const int result = state.load(entries);
    out << result << " " << state.writable() << " "
        << state.save({position("/a", "/a.1", 1, 2, 3)});
  });
  chmod(dir.path().c_str(), 0700);
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("tmsTest: cannot use the saved positions in " + path +
                ": there is no file and none can be made: Permission denied; positions are not "
                "kept, and every module starts at the end of its file\n-2 0 -1",
            seen);
  EXPECT_FALSE(exists(path));
}

TEST_F(StateLockTest, AFileThatCannotBeReadIsNamedInOneLine) {
  ASSERT_EQ(0, saveTo(path, {position("/a", "/a.1", 1, 2, 3)}));
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions entries;
    const int result = state.load(entries);
    out << result << " " << entries.size() << " " << state.writable();
  });
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("tmsTest: cannot use the saved positions in " + path +
                ": Permission denied; it is left as it is, positions are not kept, and every "
                "module starts at the end of its file\n-2 0 0",
            seen);
}

// One program per state file: the lock goes with the file through every save, and a second
// program (here a second StateFile, which opens the file anew) learns it is in use, also in
// the middle of a stream of saves; once the first is gone the file is free.
TEST_F(StateLockTest, OneProgramPerStateFile) {
  Positions first{position("/a", "/a.1", 1, 2, 3)};
  auto holder = std::make_unique<StateFile>(path, report);
  Positions entries;
  EXPECT_EQ(StateFile::NoFile, holder->load(entries));
  reported();
  const auto second = [&] {
    StateFile other(path, report);
    Positions theirs;
    return other.load(theirs);
  };
  EXPECT_EQ(StateFile::InUse, second());
  EXPECT_EQ("tmsTest: the saved positions in " + path +
                " are in use by another running tmsTest; one program per state file\n",
            reported());
  for (int i = 0; i < 3; ++i) {
    offsetOf(first[0]) += 10;
    ASSERT_EQ(0, holder->save(first));
    EXPECT_EQ(StateFile::InUse, second());
  }
  EXPECT_EQ(1, holder->updateInPlace({position("/a", "/a.1", 1, 2, 99)}));
  EXPECT_EQ(StateFile::InUse, second());
  reported();

  // Another process saving all the time: whenever the second looks, the file is in use.
  const pid_t saver = fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    std::ostringstream quiet;
    StateFile state(path, quiet);
    Positions mine;
    while (state.load(mine) == StateFile::InUse) usleep(1000);
    for (int64_t n = 0;; ++n) {
      offsetOf(first[0]) = n;
      state.save(first);
    }
  }
  holder.reset();
  bool locked = false;
  for (int i = 0; i < 2000 && !locked; ++i) locked = second() == StateFile::InUse;
  EXPECT_TRUE(locked);
  int inUse = 0;
  for (int i = 0; i < 200; ++i) inUse += second() == StateFile::InUse;
  kill(saver, SIGKILL);
  waitpid(saver, nullptr, 0);
  EXPECT_EQ(200, inUse);
  reported();
  EXPECT_EQ(StateFile::Loaded, second());
  EXPECT_EQ(std::vector<std::string>{}, besides()) << "the load removed what the kill left";
}

}  // namespace
