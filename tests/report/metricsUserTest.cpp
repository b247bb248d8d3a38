// The metrics file as the service writes it: the program runs as an unprivileged user with the
// service's umask (0077), the file's folder is either its own (as the unit's RuntimeDirectory=
// makes it) or a folder of root's; a collector running as another unprivileged user must be
// able to read the file in the first case, and the program must say once why it cannot write
// in the second.  Needs root to change users; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::TempDir;

const char* const ServiceUser = "65534";    // nobody
const char* const CollectorUser = "65533";  // no such user: a stranger to both folders

// argv run as user (and a group of the same number, no others) with umask 0077.
std::vector<std::string> asUser(const char* user, const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"sh", "-c",
                                      "umask 077 && exec setpriv --reuid=\"$0\" --regid=\"$0\" "
                                      "--clear-groups -- \"$@\"",
                                      user};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

TEST(MetricsUserTest, ServiceUserWritesItsOwnFolderAndOthersReadTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  struct Case {
    const char* name;
    bool folderOwnedByService;
  } const cases[] = {{"own folder", true}, {"root's folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The way down to the folder is open to everyone, as /run is.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string folder = dir / "metrics";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    if (c.folderOwnedByService) {
      ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
    }
    const std::string file = folder + "/tmstest.prom";
    const std::string out = dir / "out", err = dir / "err";

    testSupport::ChildProcess program(
        asUser(ServiceUser, {e2e::requiredEnv("TMS_PROGRAM"), dir / "missing"}),
        testSupport::ChildProcess::Setup::toFiles(out, err, {"TMS_METRICS_FILE=" + file}));
    ASSERT_TRUE(program.started());
    if (!c.folderOwnedByService) {
      const std::string said =
          "tmsTest: metrics file " + file + ": cannot write: Permission denied";
      ASSERT_TRUE(e2e::waitFor([&] { return e2e::readFile(err).find(said) != std::string::npos; }))
          << e2e::readFile(err);
      program.stop();
      EXPECT_EQ(0, program.exitStatus());
      struct stat st;
      EXPECT_NE(0, stat(file.c_str(), &st));
      continue;
    }
    struct stat st;
    ASSERT_TRUE(e2e::waitFor([&] { return stat(file.c_str(), &st) == 0; })) << e2e::readFile(err);
    program.stop();
    EXPECT_EQ(0, program.exitStatus());
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // The collector: another user, who reads the file and finds it well-formed.
    const std::string read = dir / "read";
    testSupport::ChildProcess collector(
        asUser(CollectorUser, {"sh", "-c", "promtool check metrics < \"$0\" && cat \"$0\"", file}),
        testSupport::ChildProcess::Setup::toFiles(read, read));
    ASSERT_TRUE(collector.waitFor(60));
    EXPECT_EQ(0, collector.exitStatus()) << e2e::readFile(read);
    EXPECT_NE(std::string::npos, e2e::readFile(read).find("\ntmstest_build_info{version=\""))
        << e2e::readFile(read);
    EXPECT_EQ("", e2e::readFile(err));
  }
}

}  // namespace
