// The bash completion of tmsRecords, loaded by bash as bash-completion loads it and called as
// readline calls it: the options (every one that --help names), the level names after
// -p/--priority (also behind a range's '..' and an '='), nothing of its own for a value the
// operator makes up, and file names left to bash for the inputs.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

const std::string Completion = TMS_SOURCE_DIR "/reader/tmsRecords.bash-completion";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RecordsCompletion : public ::testing::Test {
 protected:
  // Runs a bash script with the completion loaded; its standard output.
  std::string bash(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"bash", "--norc", "-c", "source \"$0\" || exit 9\n" + script,
                                  Completion};
    argv.insert(argv.end(), args.begin(), args.end());
    testSupport::ChildProcess run(
        argv, testSupport::ChildProcess::Setup::toFiles(dir / "out", dir / "err"));
    EXPECT_TRUE(run.waitFor(60));
    EXPECT_EQ(0, run.exitStatus()) << testSupport::readFile(dir / "err");
    return testSupport::readFile(dir / "out");
  }

  // What completing the last of words offers, sorted.
  std::vector<std::string> complete(const std::vector<std::string>& words) {
    std::vector<std::string> args{"tmsRecords"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<std::string> offered =
        linesOf(bash("COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _tmsRecords; "
                     "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done",
                     args));
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  TempDir dir{"tms-records-completion"};
};

TEST_F(RecordsCompletion, IsRegisteredForTheCommand) {
  EXPECT_EQ("complete -o default -F _tmsRecords tmsRecords\n", bash("complete -p tmsRecords"));
}

TEST_F(RecordsCompletion, OptionsLevelsAndValues) {
  using Offered = std::vector<std::string>;
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    Offered offered;
  } const cases[] = {
      {{"--l"}, {"--label", "--lines", "--look-back"}},
      {{"--sil"}, {"--silent", "--silent-after"}},
      {{"--silent", "--silent-after", ""}, {}},
      {{"--silent", "--look-back", "1"}, {}},
      {{"--no"}, {"--no-pager", "--no-rotated"}},
      {{"--ni"}, {"--night"}},
      {{"--night", "l"}, {"last"}},
      {{"--night", "t"}, {"today"}},
      {{"--night", "=", "y"}, {"yesterday"}},
      {{"-f", "--f"}, {"--follow"}},
      {{"-p", "wa"}, {"warn", "warning"}},
      {{"--priority", "e"}, {"emerg", "emergency", "err", "error"}},
      {{"-p", "HE"}, {}},  // the words are offered in lower case only
      {{"--priority", "h"}, {"heartbeat"}},
      {{"-p", "crit..n"}, {"crit..notice"}},
      {{"--priority", "=", "cr"}, {"crit", "critical"}},
      {{"--priority", "="},
       {"alert", "crit", "critical", "debug", "emerg", "emergency", "err", "error", "heartbeat",
        "info", "notice", "panic", "unknown", "warn", "warning"}},
      {{"-n", ""}, {}},
      {{"--since", ""}, {"now", "today", "tomorrow", "yesterday"}},
      {{"--until", "y"}, {"yesterday"}},
      {{"--since", "2005"}, {}},
      {{"--grep", "-"}, {}},
      {{"-v", "cent"}, {}},  // an input: bash's own file names
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.offered, complete(c.words)) << ::testing::PrintToString(c.words);
  }
}

// --night offers the dates of the last nights besides its words, newest first in time.
TEST_F(RecordsCompletion, NightOffersTheLastWeeksDates) {
  const time_t now = time(nullptr);
  char yesterday[16], weekAgo[16];
  const time_t day = 86400;
  const time_t a = now - day, b = now - 7 * day;
  strftime(yesterday, sizeof yesterday, "%Y-%m-%d", gmtime(&a));
  strftime(weekAgo, sizeof weekAgo, "%Y-%m-%d", gmtime(&b));
  const std::vector<std::string> offered = complete({"--night", ""});
  ASSERT_EQ(10u, offered.size()) << ::testing::PrintToString(offered);
  EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), yesterday));
  EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), weekAgo));
  EXPECT_EQ((std::vector<std::string>{yesterday}), complete({"--night", yesterday}));
}

// Every option that --help names is offered.
TEST_F(RecordsCompletion, OffersEveryOptionOfTheUsage) {
  const char* program = getenv("TMS_RECORDS");
  ASSERT_NE(nullptr, program) << "TMS_RECORDS is not set";
  testSupport::ChildProcess help(
      {program, "--help"}, testSupport::ChildProcess::Setup::toFiles(dir / "help", dir / "help"));
  ASSERT_TRUE(help.waitFor(60));
  const std::string usage = testSupport::readFile(dir / "help");
  const std::vector<std::string> all = complete({"-"});
  const std::set<std::string> offered(all.begin(), all.end());
  const std::regex option("(^|[ ,])(--?[a-z][a-z-]*)");
  int named = 0;
  for (const std::string& line : linesOf(usage)) {
    if (line.compare(0, 2, "  ") != 0) continue;  // the option lines
    for (std::sregex_iterator at(line.begin(), line.end(), option), end; at != end; ++at) {
      ++named;
      EXPECT_EQ(1u, offered.count((*at)[2].str())) << (*at)[2].str() << " in: " << line;
    }
  }
  EXPECT_GE(named, 15);
}

}  // namespace
