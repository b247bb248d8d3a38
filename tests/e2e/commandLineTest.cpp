// The program's command line, start-up lines and print-only mode, run as a whole process.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::TempDir;

const std::string BannerAndUsage =
    "TeskMessageSource Test Program 1.1\nUsage: tmsTest [-printOnly] <moduleNames>\n";

// The first line of a forwarding run without the optional settings.
std::string startedLine(int modules) {
  return "started: version=" TMS_PROJECT_VERSION " modules=" + std::to_string(modules) +
         " state_file=- metrics_file=-\n";
}

// The three lines that start-up writes for one module argument.
std::string startUpLines(const std::string& arg, bool valid) {
  return "opening source: " + arg + "\nopening: " + arg + "." + e2e::nightDate() + "\n" + arg +
         " valid: " + (valid ? "1" : "0") + "\n";
}

TEST(CommandLineTest, BannerAndUsageEndTheProgramWithStatusOne) {
  const std::vector<std::vector<std::string>> commandLines = {{}, {"-v"}, {"-v", "/tmp/mod"}};
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(testing::PrintToString(args));
    Program program(args);
    EXPECT_EQ(1, program.waitExit());
    EXPECT_EQ(BannerAndUsage, program.out());
    EXPECT_EQ("", program.err());
  }
}

// Alone, each asks for a text on standard output and ends at once with status 0: "-h" says
// what "--help" says, whose first line is the usage line.
TEST(CommandLineTest, HelpAndVersionAloneAnswerAndEndWithStatusZero) {
  Program longHelp({"--help"});
  ASSERT_EQ(0, longHelp.waitExit());
  const std::string help = longHelp.out();
  EXPECT_EQ("Usage: tmsTest [-printOnly] <moduleNames>\n", help.substr(0, help.find('\n') + 1));
  for (const char* setting : {"-printOnly", "HOST", "TMS_STATE_FILE", "TMS_METRICS_FILE"}) {
    EXPECT_NE(std::string::npos, help.find(setting)) << setting << " not in:\n" << help;
  }
  EXPECT_EQ("", longHelp.err());

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-h", help}, {"--version", "tmsTest " TMS_PROJECT_VERSION "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Program program({c.first});
    EXPECT_EQ(0, program.waitExit());
    EXPECT_EQ(c.second, program.out());
    EXPECT_EQ("", program.err());
  }
}

// With anything after them, they are module paths like any other argument.
TEST(CommandLineTest, HelpOrVersionBeforeAModuleAreModulePaths) {
  for (const std::string option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    Program program({option, "other"}, {}, dir.path());
    ASSERT_TRUE(program.waitForOut("other valid: 0\n")) << program.out() << program.err();
    const std::string expected =
        startedLine(2) + startUpLines(option, false) + startUpLines("other", false);
    EXPECT_EQ(expected, program.out().substr(0, expected.size()));
    EXPECT_TRUE(program.waitForErr("'" + option + "' is taken as a module path")) << program.err();
  }
}

// The first line names the version and the settings in force; a value with a blank is quoted.
TEST(CommandLineTest, FirstLineNamesVersionAndSettings) {
  TempDir dir;
  Program program({dir / "a", dir / "b", dir / "c"}, {"TMS_STATE_FILE=" + (dir / "kept positions"),
                                                      "TMS_METRICS_FILE=" + (dir / "m.prom")});
  ASSERT_TRUE(program.waitForOut(dir / "c valid: 0\n")) << program.out() << program.err();
  const std::string out = program.out();
  EXPECT_EQ("started: version=" TMS_PROJECT_VERSION " modules=3 state_file=\"" +
                (dir / "kept positions") + "\" metrics_file=" + (dir / "m.prom") + "\n",
            out.substr(0, out.find('\n') + 1));
}

TEST(CommandLineTest, PrintOnlyWithoutModulesWaitsSilently) {
  Program program({"-printOnly"});
  ASSERT_TRUE(program.pauseBetweenRounds());  // running, and asleep between rounds
  program.resume();
  EXPECT_EQ("", program.out());
  EXPECT_EQ("", program.err());
}

TEST(CommandLineTest, ReportsEachModuleAsItOpens) {
  TempDir dir;
  e2e::appendTo(dir / ("present." + e2e::nightDate()), "09:00:00.000 [Info] old\n");
  Program program({dir / "present", dir / "missing"});
  ASSERT_TRUE(program.waitForOut(dir / "missing valid: 0\n"));
  const std::string expected =
      startedLine(2) + startUpLines(dir / "present", true) + startUpLines(dir / "missing", false);
  EXPECT_EQ(expected, program.out().substr(0, expected.size()));
  // The daemon listens, so there is nothing to warn about.
  EXPECT_EQ("", program.err());
}

TEST(CommandLineTest, AnArgumentThatLooksLikeAnOptionIsAModulePath) {
  TempDir dir;
  e2e::appendTo(dir / ("-dash." + e2e::nightDate()), "09:00:00.000 [Info] old\n");
  // Only an exact "-v" or "-printOnly" in the first place is an option.
  Program program({"-printonly", "-dash", "-v", "--help"}, {}, dir.path());
  ASSERT_TRUE(program.waitForErr("'--help'"));
  const std::string expected = startedLine(4) + startUpLines("-printonly", false) +
                               startUpLines("-dash", true) + startUpLines("-v", false) +
                               startUpLines("--help", false);
  EXPECT_EQ(expected, program.out().substr(0, expected.size()));
  EXPECT_EQ(
      "tmsTest: '-printonly' is taken as a module path; no such module file\n"
      "tmsTest: '-v' is taken as a module path; no such module file\n"
      "tmsTest: '--help' is taken as a module path; no such module file\n",
      program.err());
}

TEST(CommandLineTest, PrintOnlyPrintsExactlyTheNewLines) {
  TempDir dir;
  e2e::SyslogOutput syslog;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "09:00:00.000 [Info] held before start\nand an unfinished one");
  const size_t mark = syslog.mark();
  Program program({"-printOnly", dir / "mod", dir / "missing"});
  ASSERT_TRUE(program.waitForOut(dir / "missing valid: 0\n"));
  const size_t startUp = program.out().size();

  e2e::appendTo(file, " now finished\n10:00:00.000 [Info] cleaning up tmp\n");
  ASSERT_TRUE(program.waitForOut("cleaning up tmp\n"));
  e2e::appendTo(file, "not a log line\n");
  ASSERT_TRUE(program.waitForOut("not a log line\n"));

  // Each poll's text is followed by an empty line.
  std::string printed = program.out().substr(startUp);
  EXPECT_EQ("\n\n", printed.substr(printed.size() - 2));
  std::string lines;
  for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (end > start) lines += printed.substr(start, end - start + 1);
  }
  EXPECT_EQ(
      "and an unfinished one now finished\n10:00:00.000 [Info] cleaning up tmp\n"
      "not a log line\n",
      lines);
  // A missing module is not tried again, and nothing goes to the system log.
  EXPECT_EQ(std::string::npos, printed.find("opening: "));
  EXPECT_TRUE(syslog.since(mark).empty());
}

}  // namespace
