// A module's file misbehaves while the program runs: it is deleted, replaced, unreadable, in a
// directory that does not exist, named by a 5000-character argument, or flooded with 10 MB of
// random bytes.  In every case the program keeps running, a healthy neighbour module keeps being
// delivered, and the faulty module does what is stated in each test.
//
// The tests run as root; the program is started without the capabilities that let root read
// any file, so that a file's mode counts for it as it does for an operator's account.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

class ModuleFileFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { e2e::dropFileModeOverride(); }

  // The daily file of a module, e.g. "victim" -> "<dir>/victim.2005-07-22".
  std::string file(const std::string& module) const {
    return dir / (module + "." + e2e::nightDate());
  }

  // Starts the program on the neighbour and the given modules once their files are set up.
  void start(std::vector<std::string> modules) {
    e2e::appendTo(file("neighbour"), "");
    modules.insert(modules.begin(), dir / "neighbour");
    mark = syslog.mark();
    program.reset(new Program(modules, {"HOST=wsfault"}));
    ASSERT_TRUE(program->waitForOut(dir / "neighbour valid: 1\n"));
  }

  bool delivered(const std::string& text) const { return syslog.hasText(mark, text); }
  bool waitDelivered(const std::string& text) const { return syslog.waitForText(mark, text); }

  // A line for the neighbour, and its arrival: the program is alive and a round has passed
  // since anything done before the call.
  void neighbourStillDelivered(const std::string& tag) {
    const std::string text = "neighbour alive " + tag;
    e2e::appendTo(file("neighbour"), "12:00:00.000 [Info] " + text + "\n");
    ASSERT_TRUE(waitDelivered(text)) << "the neighbour was not delivered after: " << tag << "\n"
                                     << program->out() << program->err();
  }

  TempDir dir;
  SyslogOutput syslog;
  size_t mark = 0;
  std::unique_ptr<Program> program;
};

// Reports whether a line of a file that replaced the open one arrived within three rounds.
// The program keeps the file it opened until the night changes: a new file of the same name
// is only taken up with the next night's file.
void reportNewFile(const char* how, bool arrived) {
  std::printf("module file %s during the night: lines of the new file %s\n", how,
              arrived ? "delivered" : "not delivered until the next night");
}

// Deleted while the module still holds it open: the module's further lines go to the same file,
// which the program keeps reading.  Then a new file of the same name.
TEST_F(ModuleFileFaultsTest, DeletedFile) {
  e2e::appendTo(file("victim"), "");
  start({dir / "victim"});
  testSupport::ModuleWriter module(file("victim"));
  ASSERT_TRUE(module.isOpen());
  ASSERT_TRUE(module.append("12:00:00.000 [Info] victim before delete\n"));
  ASSERT_TRUE(waitDelivered("victim before delete"));
  ASSERT_EQ(0, unlink(file("victim").c_str()));
  ASSERT_TRUE(module.append("12:00:01.000 [Info] victim written to the deleted file\n"));
  module.close();
  EXPECT_TRUE(waitDelivered("victim written to the deleted file"));
  neighbourStillDelivered("after delete");

  e2e::appendTo(file("victim"), "12:00:02.000 [Info] victim in the new file\n");
  neighbourStillDelivered("after the new file");
  neighbourStillDelivered("a round later");
  neighbourStillDelivered("two rounds later");
  reportNewFile("deleted and created again", delivered("victim in the new file"));
}

// Replaced by renaming another file over it: the program goes on with the file it has open.
TEST_F(ModuleFileFaultsTest, FileReplacedByRename) {
  e2e::appendTo(file("victim"), "");
  start({dir / "victim"});
  e2e::appendTo(file("victim"), "12:00:00.000 [Info] victim before replace\n");
  ASSERT_TRUE(waitDelivered("victim before replace"));
  const std::string fresh = dir / "fresh";
  e2e::appendTo(fresh, "12:00:01.000 [Info] victim replacement first line\n");
  ASSERT_EQ(0, rename(fresh.c_str(), file("victim").c_str()));
  neighbourStillDelivered("after replace");
  e2e::appendTo(file("victim"), "12:00:02.000 [Info] victim replacement second line\n");
  neighbourStillDelivered("a round later");
  neighbourStillDelivered("two rounds later");
  reportNewFile("replaced by rename", delivered("victim replacement first line") &&
                                          delivered("victim replacement second line"));
}

// Unreadable at start: reported not valid, tried again every round, and read from its start
// once readable.  Made unreadable while open: the open file goes on being read.
TEST_F(ModuleFileFaultsTest, UnreadableFile) {
  e2e::appendTo(file("locked"), "");
  ASSERT_EQ(0, chmod(file("locked").c_str(), 0));
  e2e::appendTo(file("open"), "");
  start({dir / "locked", dir / "open"});
  EXPECT_TRUE(program->waitForOut(dir / "locked valid: 0\n"));
  EXPECT_TRUE(program->waitForOut(dir / "open valid: 1\n"));

  e2e::appendTo(file("locked"), "12:00:00.000 [Info] locked written while unreadable\n");
  ASSERT_EQ(0, chmod(file("open").c_str(), 0));
  e2e::appendTo(file("open"), "12:00:00.000 [Info] open written after chmod 0\n");
  neighbourStillDelivered("while locked");
  EXPECT_TRUE(waitDelivered("open written after chmod 0"));
  EXPECT_FALSE(delivered("locked written while unreadable"));

  ASSERT_EQ(0, chmod(file("locked").c_str(), 0644));
  EXPECT_TRUE(waitDelivered("locked written while unreadable"));
  neighbourStillDelivered("after unlock");
}

// A module path in a directory that does not exist yet: not valid, retried; once the directory
// and the file appear, everything in the file is delivered.
TEST_F(ModuleFileFaultsTest, ModuleInAMissingDirectory) {
  start({dir / "later/mod"});
  EXPECT_TRUE(program->waitForOut(dir / "later/mod valid: 0\n"));
  neighbourStillDelivered("with a missing directory");
  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0755));
  e2e::appendTo(dir / ("later/mod." + e2e::nightDate()), "12:00:00.000 [Info] mod appeared\n");
  EXPECT_TRUE(waitDelivered("mod appeared"));
}

// No file system takes a path of 5000 characters: the module is not valid and retried, and
// nothing else changes.
TEST_F(ModuleFileFaultsTest, ModuleArgumentOf5000Characters) {
  const std::string longModule = dir / std::string(5000 - dir.path().size() - 1, 'm');
  ASSERT_EQ(5000u, longModule.size());
  start({longModule});
  EXPECT_TRUE(program->waitForOut("opening source: " + longModule + "\n"));
  EXPECT_TRUE(program->waitForOut(longModule + " valid: 0\n"));
  neighbourStillDelivered("with a long argument");
  neighbourStillDelivered("a round later");
}

// 10 MB of random bytes: whatever parses among them is sent, the rest dropped; the line after
// them arrives, and so do the neighbour's lines.
TEST_F(ModuleFileFaultsTest, TenMegabytesOfRandomBytes) {
  e2e::appendTo(file("flooded"), "");
  start({dir / "flooded"});
  std::mt19937 random(20050722);
  std::string garbage(10 * 1024 * 1024, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  e2e::appendTo(file("flooded"), garbage + "\n12:00:00.000 [Error] after the garbage\n");
  neighbourStillDelivered("during the garbage");
  EXPECT_TRUE(waitDelivered("after the garbage"));
  neighbourStillDelivered("after the garbage");
  size_t fromGarbage = 0;
  for (const Record& r : syslog.since(mark))
    fromGarbage += r.text.find(" flooded flooded ") != std::string::npos;
  std::printf("10 MB of random bytes gave %zu records besides the line after them\n",
              fromGarbage - 1);
}

}  // namespace
