// The state file's path as an operator may give it: a symbolic link to a file not made yet, a
// link to a state file, a state file in a read-only directory, a directory made read-only while
// the program runs.  The file is made (or found) and locked at the start, so that a second
// program on the same path ends with status 1 and no line arrives twice.  A path where no file
// can be made is refused in one line: positions are not kept, every start is at the end of the
// module's file, and nothing is made at the path.
//
// Read-only directories are read-only bind mounts in the test's own mount namespace
// (scripts/withPrivateSyslog.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/standing.h"

namespace {

using e2e::Program;
using e2e::TempDir;
using standing::lines;
using standing::start;
using standing::stopWith;

const char EmptyState[] = "tmsTest-state 2\nend 0\n";

// dir made read-only where it is, until the end of the object.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(const std::string& dir) : dir_(dir) {
    made_ = mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!made_ ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ADD_FAILURE() << "cannot make " << dir << " read-only: " << strerror(errno);
    }
  }
  ~ReadOnlyDirectory() {
    if (made_) umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

 private:
  std::string dir_;
  bool made_ = false;
};

bool isLink(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

TEST(StateFilePathTest, ASecondProgramOnThePathEndsAndNoLineArrivesTwice) {
  struct Case {
    const char* what;
    // Makes what the path leads to in dir; returns the path.
    std::function<std::string(const TempDir& dir)> prepare;
    bool readOnlyFromTheStart;  // dir/ro is read-only before the first program starts
    bool readOnlyLater;         // dir/ro is made read-only once the first program has saved
    bool keepsPositions;        // a restart sends the lines written while it was down
  };
  const std::vector<Case> cases = {
      {"a link to a file not made yet",
       [](const TempDir& dir) {
         EXPECT_EQ(0, symlink((dir / "kept/state").c_str(), (dir / "state").c_str()));
         return dir / "state";
       },
       false, false, true},
      {"a link to a state file",
       [](const TempDir& dir) {
         EXPECT_TRUE(e2e::writeFile(dir / "kept/state", EmptyState));
         EXPECT_EQ(0, symlink((dir / "kept/state").c_str(), (dir / "state").c_str()));
         return dir / "state";
       },
       false, false, true},
      {"a state file in a read-only directory",
       [](const TempDir& dir) {
         EXPECT_TRUE(e2e::writeFile(dir / "ro/state", EmptyState));
         return dir / "ro/state";
       },
       true, false, false},
      {"a directory made read-only while the program runs",
       [](const TempDir& dir) { return dir / "ro/state"; }, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    e2e::SyslogOutput syslog;
    ASSERT_EQ(0, mkdir((dir / "kept").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "ro").c_str(), 0755));
    const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
    e2e::appendTo(file, "");
    const std::string state = c.prepare(dir);
    std::unique_ptr<ReadOnlyDirectory> readOnly;
    if (c.readOnlyFromTheStart) readOnly.reset(new ReadOnlyDirectory(dir / "ro"));

    const size_t mark = syslog.mark();
    std::vector<std::string> texts;
    std::unique_ptr<Program> one = start({module}, state);
    if (c.readOnlyLater) {
      e2e::appendTo(file, lines("before the directory turned read-only", 1, texts));
      ASSERT_TRUE(syslog.waitForText(mark, texts.back()));
      ASSERT_TRUE(testSupport::waitFor([&] { return e2e::fileSize(state) > 0; }, 10));
      readOnly.reset(new ReadOnlyDirectory(dir / "ro"));
    }
    // Started before the first program has sent (or, read-only later, saved) anything new.
    Program two({module}, {"TMS_STATE_FILE=" + state, "HOST=ws-stand"});
    EXPECT_EQ(1, two.waitExit(10)) << two.out() << two.err();
    EXPECT_NE(std::string::npos, two.err().find("tmsTest: the saved positions in " + state +
                                                " are in use by another running tmsTest"))
        << two.err();

    e2e::appendTo(file, lines("written once", 3, texts));
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
    EXPECT_EQ(0, stopWith(*one, SIGTERM)) << one->err();
    if (c.readOnlyFromTheStart || c.readOnlyLater) {
      EXPECT_NE(std::string::npos, one->err().find("tmsTest: cannot save positions to " + state))
          << one->err();
    }
    if (!c.keepsPositions) continue;

    // The file made at the start keeps the positions: what came while down arrives, once.
    EXPECT_FALSE(isLink(state)) << "the first save puts a file in place of the link";
    e2e::appendTo(file, lines("while down", 2, texts));
    one = start({module}, state);
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
    EXPECT_EQ(0, stopWith(*one, SIGTERM)) << one->err();
  }
}

// No file can be made where the path leads: said once at the start, and the program runs as
// without a state file.
TEST(StateFilePathTest, APathWhereNoFileCanBeMadeIsRefusedAndForwardingGoesOn) {
  struct Case {
    const char* what;
    bool link;  // the path is a link to dir/missing/state, else it is dir/missing/state
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a link into a missing directory", true,
       "it is a symbolic link to {missing}, which cannot be made: No such file or directory; it "
       "is left as it is, positions are not kept, and every module starts at the end of its "
       "file\n"},
      {"a missing directory", false,
       "there is no file and none can be made: No such file or directory; positions are not "
       "kept, and every module starts at the end of its file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    e2e::SyslogOutput syslog;
    const std::string module = dir / "mod", file = module + "." + e2e::nightDate();
    const std::string missing = dir / "missing/state";
    const std::string state = c.link ? dir / "state" : missing;
    if (c.link) {
      ASSERT_EQ(0, symlink(missing.c_str(), state.c_str()));
    }
    e2e::appendTo(file, "");
    std::string said = c.said;
    if (said.find("{missing}") != std::string::npos) {
      said.replace(said.find("{missing}"), 9, missing);
    }

    size_t mark = syslog.mark();
    std::vector<std::string> texts;
    std::unique_ptr<Program> program = start({module}, state);
    EXPECT_TRUE(program->waitForErr(said, 10)) << program->err();
    EXPECT_NE(std::string::npos, program->err().find("tmsTest: cannot use the saved positions in " +
                                                     state + ": " + said))
        << program->err();
    e2e::appendTo(file, lines("forwarded", 2, texts));
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
    EXPECT_EQ(0, stopWith(*program, SIGTERM));
    EXPECT_EQ(std::string::npos, program->err().find("cannot save")) << program->err();

    // Nothing kept: the next start is at the end of the file.
    std::vector<std::string> unsent;
    e2e::appendTo(file, lines("while down", 2, unsent));
    mark = syslog.mark();
    texts.clear();
    program = start({module}, state);
    e2e::appendTo(file, lines("after the start", 1, texts));
    EXPECT_EACH_LINE_ONCE(standing::awaitTally(syslog, mark, texts));
    EXPECT_EQ(0, stopWith(*program, SIGTERM));
    EXPECT_EQ(c.link, isLink(state));
    struct stat status;
    EXPECT_NE(0, lstat((dir / "missing").c_str(), &status)) << "nothing is made at the path";
  }
}

}  // namespace
