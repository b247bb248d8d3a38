// The atomic save: saves that fail (a directory gone or unwritable, a directory in the file's
// place, a full file system) without harming the old file or leaving a temporary one, and a
// crash in the middle of saving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "tests/state/stateHelpers.h"

namespace {

using namespace stateTest;

class StateSaverTest : public StateFileTest {};

// Saves that fail leave the old file whole and no temporary file; the first failure and the
// first success after it are reported, once each.  The file stays locked meanwhile.
TEST_F(StateSaverTest, ASaveIntoADirectoryGoneFailsUntilItIsBack) {
  const std::string inside = dir / "later/state";
  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0700));
  StateFile state(inside, report);
  lock(state);
  const Positions entries{position("/a", "/a.1", 1, 2, 3)};
  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ("tmsTest: cannot save positions to " + inside + ": creating " + inside +
                ".tmp.*: No such file or directory; forwarding goes on\n",
            reported());
  EXPECT_TRUE(state.writable());
  Positions theirs;
  EXPECT_EQ(StateFile::InUse, StateFile(dir / "gone/state", report).load(theirs));
  reported();

  ASSERT_EQ(0, rename((dir / "gone").c_str(), (dir / "later").c_str()));
  EXPECT_EQ(0, state.save(entries));
  EXPECT_EQ(0, state.save(entries));
  EXPECT_EQ("tmsTest: positions saved to " + inside + " again\n", reported());
  EXPECT_EQ(entries, inFile(inside));

  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ(1, lineCount(reported()));
}

// The file replaced by a directory while the program runs.
TEST_F(StateSaverTest, ASaveOverADirectoryLeavesNoTemporaryFile) {
  StateFile state(path, report);
  lock(state);
  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  writeFile(path + "/inside", "x");
  EXPECT_EQ(-1, state.save({position("/a", "/a.1", 1, 2, 3)}));
  EXPECT_EQ(std::vector<std::string>{}, besides());
  EXPECT_EQ("x", contentOf(path + "/inside"));
  const std::string said = reported();
  EXPECT_EQ(1, lineCount(said));
  EXPECT_NE(std::string::npos, said.find("cannot save positions to " + path + ": renaming"))
      << said;
}

// A state file that is there in a directory this user may not write: it is locked and its
// offsets are kept in place, while the saves that would write it whole fail and leave it as
// it was.
TEST_F(StateSaverTest, ASaveIntoAReadOnlyDirectoryLeavesTheOldFile) {
  const Positions old{position("/a", "/a.1", 1, 2, 3)};
  ASSERT_EQ(0, saveTo(path, old));
  const std::string oldText = contentOf(path);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
  ASSERT_EQ(0, chmod(path.c_str(), 0666));  // the file itself would let anyone write
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions loaded;
    out << state.load(loaded) << "\n";
    const int first = state.save({position("/a", "/a.1", 1, 2, 99)});
    const int second = state.save({position("/a", "/a.1", 1, 2, 100)});
    out << first << "\n" << second << "\n" << (contentOf(path) == oldText) << "\n";
    out << state.updateInPlace({position("/a", "/a.1", 1, 2, 101)}) << "\n";
    StateFile other(path, out);
    out << other.load(loaded) << "\n";
  });
  chmod(dir.path().c_str(), 0700);
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("0\ntmsTest: cannot save positions to " + path + ": creating " + path +
                ".tmp.*: Permission denied; forwarding goes on\n-1\n-1\n1\n1\n"
                "tmsTest: the saved positions in " +
                path + " are in use by another running tmsTest; one program per state file\n-3\n",
            seen);
  EXPECT_EQ(Positions{position("/a", "/a.1", 1, 2, 101)}, inFile(path));
  EXPECT_EQ(std::vector<std::string>{}, besides());
}

// A full file system, on a small file system of our own in a private mount namespace.
TEST_F(StateSaverTest, ASaveOnAFullFileSystemLeavesTheOldFile) {
  const std::string seen = inChild([&](std::ostream& out) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      return void(out << "no private mount");
    }
    const Positions old{position("/a", "/a.1", 1, 2, 3)};
    const Positions fresh{position("/a", "/a.1", 1, 2, 4)};
    StateFile state(path, out);
    Positions none;
    state.load(none);
    // Each result goes out after what the call reported.
    const auto saved = [&](const char* what, const Positions& entries) {
      const int result = state.save(entries);
      out << what << " " << result << "\n";
    };
    saved("old", old);
    const std::string oldText = contentOf(path);
    // Fill every block.
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    saved("full", fresh);
    saved("full", fresh);
    out << "old kept " << (contentOf(path) == oldText) << "\n";
    out << "temporary " << besides().size() << "\n";
    unlink((dir / "filler").c_str());
    saved("room", fresh);
    out << "fresh kept " << (contentOf(path) != oldText) << "\n";
  });
  if (seen == "no private mount") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ("tmsTest: no saved positions in " + path +
                " yet; every module starts at the end of its file\n"
                "old 0\n"
                "tmsTest: cannot save positions to " +
                path + ": writing " + path +
                ".tmp.*: No space left on device; forwarding goes on\n"
                "full -1\nfull -1\nold kept 1\ntemporary 0\n"
                "tmsTest: positions saved to " +
                path + " again\nroom 0\nfresh kept 1\n",
            seen);
}

// A process killed at any moment of saving leaves the old or the new file whole.
TEST_F(StateSaverTest, AKilledSaveLeavesAWholeFile) {
  // Big enough that writing it takes more than one system call.
  const Positions first = numberedModules(2000, 1, 0), second = numberedModules(2000, 2, 7);
  ASSERT_EQ(0, saveTo(path, first));
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    killAtRandom(rng, [this, &first, &second](const std::function<void()>& started) {
      std::ostringstream quiet;
      StateFile state(path, quiet);
      Positions loaded;
      if (state.load(loaded) != StateFile::Loaded) _exit(1);
      started();
      for (;;) {
        state.save(second);
        state.save(first);
      }
    });

    StateFile state(path, report);
    Positions entries;
    ASSERT_EQ(StateFile::Loaded, state.load(entries)) << reported();
    EXPECT_TRUE(entries == first || entries == second);
  }
  // A temporary file a killed save left behind does not hinder the next one.
  StateFile state(path, report);
  lock(state);
  ASSERT_EQ(0, state.save(second));
  EXPECT_EQ(second, inFile(path));
  EXPECT_EQ(std::vector<std::string>{}, besides());
  EXPECT_EQ("", reported());
}

}  // namespace
