// A module's daily file that is no regular file: a named pipe nobody writes to, a directory, a
// link to a device.  The whole program must not wait in the open: it says once on standard
// error what the path is, counts the module as not valid, and goes on with the other modules;
// when the module later makes it a regular file, that file is followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::TempDir;

class NonRegularModuleFile : public ::testing::Test {
 protected:
  // "a" -> "<dir>/a.2005-07-22", the file of the current night.
  std::string file(const std::string& module) const {
    return dir / (module + "." + e2e::nightDate());
  }

  TempDir dir;
};

TEST_F(NonRegularModuleFile, PrintOnlyGoesOnWithTheNextModules) {
  ASSERT_EQ(0, mkfifo(file("a").c_str(), 0644));
  ASSERT_EQ(0, mkdir(file("b").c_str(), 0755));
  ASSERT_EQ(0, symlink("/dev/zero", file("c").c_str()));
  e2e::appendTo(file("d"), "held\n");
  Program program({"-printOnly", dir / "a", dir / "b", dir / "c", dir / "d"});
  ASSERT_TRUE(program.waitForOut(dir / "d valid: 1\n")) << program.out() << program.err();
  const std::string out = program.out();
  EXPECT_NE(std::string::npos, out.find(dir / "a valid: 0\n")) << out;
  EXPECT_NE(std::string::npos, out.find(dir / "b valid: 0\n")) << out;
  EXPECT_NE(std::string::npos, out.find(dir / "c valid: 0\n")) << out;
  const std::string err = program.err();
  EXPECT_NE(std::string::npos, err.find("tmsTest: " + file("a") +
                                        " is a named pipe, not a regular file; not followed\n"))
      << err;
  EXPECT_NE(std::string::npos, err.find("tmsTest: " + file("b") +
                                        " is a directory, not a regular file; not followed\n"))
      << err;
  EXPECT_NE(std::string::npos,
            err.find("tmsTest: " + file("c") +
                     " is a character device, not a regular file; not followed\n"))
      << err;

  e2e::appendTo(file("d"), "12:00:00.000 [Info] d goes on\n");
  EXPECT_TRUE(program.waitForOut("12:00:00.000 [Info] d goes on\n")) << program.out();
}

// Forwarding: the module's file turns up as a named pipe while the program retries it every
// round; later the module replaces it with a regular file.
TEST_F(NonRegularModuleFile, ForwardingRetriesPastANamedPipe) {
  e2e::SyslogOutput syslog;
  const size_t mark = syslog.mark();
  e2e::appendTo(file("neighbour"), "");
  Program program({dir / "pipe", dir / "neighbour"}, {"HOST=wsfifo"});
  ASSERT_TRUE(program.waitForOut(dir / "neighbour valid: 1\n")) << program.out() << program.err();

  ASSERT_EQ(0, mkfifo(file("pipe").c_str(), 0644));
  const std::string said =
      "tmsTest: " + file("pipe") + " is a named pipe, not a regular file; not followed\n";
  ASSERT_TRUE(program.waitForErr(said)) << program.err();
  // Several rounds pass: the neighbour is delivered, and the pipe is not said again.
  for (int round = 0; round < 3; ++round) {
    const std::string text = "neighbour " + std::to_string(round);
    e2e::appendTo(file("neighbour"), "12:00:00.000 [Info] " + text + "\n");
    std::vector<Record> records = syslog.waitFor(mark, static_cast<size_t>(round + 1));
    ASSERT_EQ(static_cast<size_t>(round + 1), records.size()) << program.err();
    EXPECT_NE(std::string::npos, records.back().text.find(text));
  }
  EXPECT_EQ(1u, e2e::occurrences(program.err(), said)) << program.err();

  // A regular file in its place: all of it was written while the module was waited for.
  const std::string replacement = file("pipe") + ".new";
  e2e::appendTo(replacement, "12:00:01.000 [Info] pipe became a file\n");
  std::filesystem::rename(replacement, file("pipe"));
  std::vector<Record> records = syslog.waitFor(mark, 4);
  ASSERT_EQ(4u, records.size()) << program.out() << program.err();
  EXPECT_NE(std::string::npos, records.back().text.find("pipe pipe pipe became a file"))
      << records.back().text;
}

}  // namespace
