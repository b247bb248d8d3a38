// More module files than the process may hold open.  The program first takes the sockets that
// forwarding needs (the daemon probe's and syslog(3)'s), so that the modules that did open are
// still forwarded; the modules left over are reported on standard error, and tried again.  It
// also raises its soft open-file limit to the hard one.  The program runs under prlimit(1),
// which sets the limits before it starts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

// The program started by prlimit with the given open-file limits ("soft:hard").
class LimitedProgram {
 public:
  LimitedProgram(const std::string& limits, const std::vector<std::string>& args) {
    const std::string program = e2e::requiredEnv("TMS_PROGRAM");
    std::vector<std::string> all{"--nofile=" + limits, "--", program};
    all.insert(all.end(), args.begin(), args.end());
    setenv("TMS_PROGRAM", "/usr/bin/prlimit", 1);
    running = new Program(all, {"HOST=wslimit"});
    setenv("TMS_PROGRAM", program.c_str(), 1);
  }
  ~LimitedProgram() { delete running; }
  Program& operator*() { return *running; }
  Program* operator->() { return running; }

 private:
  Program* running;
};

// 40 module files, all there, under a limit of 32 descriptors: about 25 open.  The first
// module's lines must reach the daemon.
TEST(DescriptorLimitTest, ModulesThatOpenedAreForwardedWhenDescriptorsRunOut) {
  TempDir dir;
  SyslogOutput syslog;
  const std::string night = e2e::nightDate();
  std::vector<std::string> args;
  for (int i = 0; i < 40; ++i) {
    const std::string module = "m" + std::to_string(i);
    e2e::appendTo(dir / (module + "." + night), "");
    args.push_back(dir / module);
  }
  LimitedProgram program("32:32", args);
  ASSERT_TRUE(program->waitForOut(dir / "m39 valid: "));
  EXPECT_NE(std::string::npos, program->out().find(dir / "m0 valid: 1\n"));
  EXPECT_NE(std::string::npos, program->out().find(dir / "m39 valid: 0\n"));
  const size_t mark = syslog.mark();
  e2e::appendTo(dir / ("m0." + night), "12:00:00.000 [Info] the first module still speaks\n");
  const std::vector<Record> records = syslog.waitFor(mark, 1);
  ASSERT_EQ(1u, records.size()) << program->err();
  EXPECT_NE(std::string::npos, records[0].text.find(" Info wslimit m0 m0 the first module"));
  EXPECT_EQ(std::string::npos, program->err().find("no syslog daemon")) << program->err();

  // The modules left over are said to lack a descriptor, each once, not every round.
  ASSERT_TRUE(program->waitForErr("tmsTest: cannot open " + (dir / "m39.") + night +
                                  ": Too many open files; retrying\n"));
  // Rounds later the report has not been repeated.
  const std::string retry = "opening: " + (dir / "m39.") + night + "\n";
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::occurrences(program->out(), retry) >= 3; }));
  EXPECT_EQ(1u, e2e::occurrences(program->err(), "m39." + night + ": Too many open files"));
}

// A soft limit below the hard one is raised to it: every module opens.
TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardLimit) {
  TempDir dir;
  const std::string night = e2e::nightDate();
  std::vector<std::string> args;
  for (int i = 0; i < 60; ++i) {
    const std::string module = "m" + std::to_string(i);
    e2e::appendTo(dir / (module + "." + night), "");
    args.push_back(dir / module);
  }
  LimitedProgram program("32:4096", args);
  ASSERT_TRUE(program->waitForOut(dir / "m59 valid: "));
  EXPECT_EQ(60u, e2e::occurrences(program->out(), " valid: 1\n")) << program->out();
  EXPECT_EQ("", program->err());
}

// -printOnly needs no socket, and a module short of a descriptor there is tried again too
// (unlike a missing file): once another module's descriptor is free it would open.  Here it
// is enough that each left-over module is reported.
TEST(DescriptorLimitTest, PrintOnlyReportsModulesShortOfDescriptors) {
  TempDir dir;
  const std::string night = e2e::nightDate();
  std::vector<std::string> args{"-printOnly"};
  for (int i = 0; i < 40; ++i) {
    const std::string module = "m" + std::to_string(i);
    e2e::appendTo(dir / (module + "." + night), "");
    args.push_back(dir / module);
  }
  LimitedProgram program("32:32", args);
  ASSERT_TRUE(program->waitForErr(dir / ("m39." + night + ": Too many open files")));
  e2e::appendTo(dir / ("m0." + night), "first module line\n");
  ASSERT_TRUE(program->waitForOut("first module line\n\n"));
}

}  // namespace
