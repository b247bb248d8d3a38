// Why a module is not followed, as the operator reads it on standard error while the program
// retries the module every second: a file of another user that the program may not read, a
// folder it may not search.  The reason is said once however many retries find it again, said
// again when it changes, and once the file opens a line says that the module is followed again;
// the status on demand tells such a module from one whose file is missing.
//
// The tests run as root; the program is started without the capabilities that let root read
// any file, so that the files of another user (nobody) count for it as for the service's own
// user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::SyslogOutput;
using e2e::TempDir;

constexpr uid_t Nobody = 65534;

class NotFollowedReasonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { e2e::dropFileModeOverride(); }

  // The daily file of a module, e.g. "locked" -> "<dir>/locked.2005-07-22".
  std::string file(const std::string& module) const {
    return dir / (module + "." + e2e::nightDate());
  }

  // Starts the program on a healthy neighbour and module.
  void start(const std::string& module) {
    e2e::appendTo(file("neighbour"), "");
    mark = syslog.mark();
    program.reset(new Program({dir / "neighbour", dir / module}, {"HOST=wsreason"}));
    ASSERT_TRUE(program->waitForOut(dir / module + " valid: 0\n"));
  }

  // Waits until the program has tried module's file retries more times after now (each try
  // prints its "opening: " line); the retries come a second apart.
  void waitForRetries(const std::string& module, size_t retries) {
    const std::string opening = "opening: " + file(module) + "\n";
    const size_t wanted = e2e::occurrences(program->out(), opening) + retries;
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::occurrences(program->out(), opening) >= wanted; }))
        << program->out();
  }

  // The module's line of the status on demand.
  std::string statusOf(const std::string& module) {
    const size_t asked = e2e::occurrences(program->out(), "status: modules=");
    kill(program->pid(), SIGUSR1);
    EXPECT_TRUE(
        e2e::waitFor([&] { return e2e::occurrences(program->out(), "status: modules=") > asked; }));
    const std::string out = program->out();
    const size_t at = out.rfind("status: module=" + module + " ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
  }

  TempDir dir;
  SyslogOutput syslog;
  size_t mark = 0;
  std::unique_ptr<Program> program;
};

TEST_F(NotFollowedReasonTest, AnotherUsersFileIsSaidOnceAgainWhenTheReasonChangesAndWhenItOpens) {
  const std::string locked = file("locked");
  e2e::appendTo(locked, "12:00:00.000 [Info] locked written before\n");
  ASSERT_EQ(0, chown(locked.c_str(), Nobody, Nobody));
  ASSERT_EQ(0, chmod(locked.c_str(), 0600));
  start("locked");
  const std::string denied =
      "tmsTest: cannot open " + locked + ": Permission denied; the module is not followed\n";
  ASSERT_TRUE(program->waitForErr(denied)) << program->err();
  waitForRetries("locked", 3);
  EXPECT_EQ(1u, e2e::occurrences(program->err(), denied)) << program->err();
  EXPECT_EQ(1u, e2e::occurrences(program->err(), locked)) << "one line in all:\n" << program->err();
  const std::string unreadable = statusOf("locked");
  EXPECT_EQ(0u, unreadable.find("status: module=locked state=unreadable file=- ")) << unreadable;

  // Another reason: said once more.
  ASSERT_EQ(0, unlink(locked.c_str()));
  ASSERT_EQ(0, symlink(locked.c_str(), locked.c_str()));
  const std::string looped = "tmsTest: cannot open " + locked +
                             ": Too many levels of symbolic links; the module is not followed\n";
  ASSERT_TRUE(program->waitForErr(looped)) << program->err();
  waitForRetries("locked", 2);
  EXPECT_EQ(1u, e2e::occurrences(program->err(), looped));
  EXPECT_EQ(1u, e2e::occurrences(program->err(), denied));

  // Readable at last: read from its start, and said once.
  ASSERT_EQ(0, unlink(locked.c_str()));
  e2e::appendTo(locked, "12:00:00.000 [Info] locked readable at last\n");
  ASSERT_TRUE(syslog.waitForText(mark, "locked readable at last")) << program->err();
  const std::string followed = "tmsTest: " + locked + " opened; the module is followed\n";
  ASSERT_TRUE(program->waitForErr(followed));
  e2e::appendTo(file("neighbour"), "12:00:00.000 [Info] neighbour after the unlock\n");
  ASSERT_TRUE(syslog.waitForText(mark, "neighbour after the unlock"));
  EXPECT_EQ(1u, e2e::occurrences(program->err(), followed));
  EXPECT_EQ(3u, e2e::occurrences(program->err(), locked)) << program->err();
  EXPECT_EQ(0u, statusOf("locked").find("status: module=locked state=followed file=" + locked));
  std::cout << "  sample (standard error):\n" << program->err();
}

TEST_F(NotFollowedReasonTest, AFolderThatCannotBeSearchedIsSaidOnceAndWhenItCan) {
  const std::string shut = dir / "shut";
  ASSERT_EQ(0, mkdir(shut.c_str(), 0755));
  e2e::appendTo(file("shut/mod"), "12:00:00.000 [Info] mod written before\n");
  ASSERT_EQ(0, chown(shut.c_str(), Nobody, Nobody));
  ASSERT_EQ(0, chmod(shut.c_str(), 0700));
  start("shut/mod");
  const std::string reason = "tmsTest: cannot open " + file("shut/mod") + ": folder " + shut +
                             " cannot be searched: Permission denied; the module is not followed\n";
  ASSERT_TRUE(program->waitForErr(reason)) << program->err();
  waitForRetries("shut/mod", 3);
  const std::string err = program->err();
  EXPECT_EQ(1u, e2e::occurrences(err, reason)) << err;
  // The folder cannot be watched either; that line comes after the one that says the module is
  // not followed, so that "polled once a second" is not read as followed.
  const size_t watch = err.find("tmsTest: cannot watch " + shut + "/mod for changes: ");
  if (watch != std::string::npos) {
    EXPECT_LT(err.find(reason), watch) << err;
  }
  EXPECT_EQ(0u, statusOf("mod").find("status: module=mod state=unreadable")) << program->out();

  ASSERT_EQ(0, chmod(shut.c_str(), 0755));
  ASSERT_TRUE(syslog.waitForText(mark, "mod written before")) << program->err();
  const std::string followed =
      "tmsTest: " + file("shut/mod") + " opened; the module is followed\n";
  ASSERT_TRUE(program->waitForErr(followed));
  e2e::appendTo(file("shut/mod"), "12:00:00.000 [Info] mod written after\n");
  ASSERT_TRUE(syslog.waitForText(mark, "mod written after"));
  EXPECT_EQ(1u, e2e::occurrences(program->err(), followed));
  EXPECT_EQ(1u, e2e::occurrences(program->err(), reason));
  std::cout << "  sample (standard error):\n" << program->err();
}

// Behind symbolic links the folder named is the one the open passes through, as the program
// finds it running without root's override of file modes: a daily file that is a relative link
// into a shut folder, a module folder that is a link behind one.
TEST_F(NotFollowedReasonTest, TheShutFolderBehindALinkIsTheOneNamed) {
  struct Case {
    const char* name;
    const char* module;  // its path under dir
    // Builds the case; the folder the reason must name, relative to dir.
    std::function<std::string(const std::string& dir, const std::string& daily)> make;
  } const cases[] = {
      {"a daily file that is a relative link into a shut folder", "logs/viafile",
       [](const std::string& dir, const std::string& daily) {
         EXPECT_EQ(0, mkdir((dir + "/logs").c_str(), 0755));
         EXPECT_EQ(0, mkdir((dir + "/kept").c_str(), 0755));
         e2e::appendTo(dir + "/kept/real", "12:00:00.000 [Info] kept\n");
         EXPECT_EQ(0, symlink("../kept/real", daily.c_str()));
         return std::string("kept");
       }},
      {"a module folder that is a link behind a shut folder", "linked/viafolder",
       [](const std::string& dir, const std::string& daily) {
         EXPECT_EQ(0, mkdir((dir + "/outer").c_str(), 0755));
         EXPECT_EQ(0, mkdir((dir + "/outer/inner").c_str(), 0755));
         EXPECT_EQ(0, symlink((dir + "/outer/inner").c_str(), (dir + "/linked").c_str()));
         e2e::appendTo(daily, "12:00:00.000 [Info] behind\n");
         return std::string("outer");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string daily = file(c.module);
    const std::string shut = dir / c.make(dir.path(), daily);
    ASSERT_EQ(0, chown(shut.c_str(), Nobody, Nobody));
    ASSERT_EQ(0, chmod(shut.c_str(), 0700));
    start(c.module);
    const std::string reason =
        "tmsTest: cannot open " + daily + ": folder " + shut +
        " cannot be searched: Permission denied; the module is not followed\n";
    EXPECT_TRUE(program->waitForErr(reason)) << program->err();
    program.reset();
  }
}

}  // namespace
