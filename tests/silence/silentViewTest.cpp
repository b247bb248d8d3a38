// tmsRecords --silent as a monitoring system runs it every minute: its options, its exit
// statuses, the expected list's patterns, the Prometheus text file (judged by promtool), and
// the state kept between runs on a file that another process appends to, rotated between runs
// by the real logrotate with the shipped entry (renamed and still written into until its
// writer reopens, or copied and cut): what the runs learn is what one run over every record
// learns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/ops/opsHelpers.h"
#include "tests/silence/silenceTestLines.h"
#include "tests/support/e2e.h"

namespace {

using silenceTest::recordLine;

struct Finished {
  int status;
  std::string out;
  std::string err;
};

Finished runView(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{e2e::requiredEnv("TMS_RECORDS")};
  argv.insert(argv.end(), args.begin(), args.end());
  testSupport::ChildProcess reader(
      argv, testSupport::ChildProcess::Setup::toFiles(dir / "view.out", dir / "view.err"));
  if (!reader.waitFor(120)) return {-1, "", "did not end"};
  return {reader.exitStatus(), e2e::readFile(dir / "view.out"), e2e::readFile(dir / "view.err")};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The JSON lines without what changes from one second to the next.
std::vector<std::string> steady(const std::string& json) {
  static const std::regex Quiet(",\"quietSeconds\":[0-9a-z]+");
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(json))
    lines.push_back(std::regex_replace(line, Quiet, ""));
  return lines;
}

// 'workstation label silent|ok' of each JSON line.
std::vector<std::string> verdicts(const std::string& json) {
  static const std::regex Row(
      "\\{\"workstation\":\"([^\"]*)\",\"label\":\"([^\"]*)\".*\"silent\":(true|false)\\}");
  std::vector<std::string> rows;
  for (const std::string& line : linesOf(json)) {
    std::smatch m;
    if (std::regex_match(line, m, Row)) {
      rows.push_back(m[1].str() + " " + m[2].str() + (m[3] == "true" ? " silent" : " ok"));
    } else {
      rows.push_back("unreadable: " + line);
    }
  }
  return rows;
}

// The sum of the records of every row.
unsigned long long recordsOf(const std::string& json) {
  static const std::regex Records(",\"records\":([0-9]+),");
  unsigned long long sum = 0;
  for (const std::string& line : linesOf(json)) {
    std::smatch m;
    if (std::regex_search(line, m, Records)) sum += std::stoull(m[1].str());
  }
  return sum;
}

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

TEST(SilentView, OptionsAsACommandLineGivesThem) {
  TempDir dir("tms-silent-options");
  const int64_t t = now();
  const std::string log = dir / "central.log";
  ASSERT_TRUE(e2e::writeFile(log, recordLine(t - 100, "Info", "wt1", "ccd") +
                                      recordLine(t - 2 * 86400, "Info", "wt2", "ccd") +
                                      recordLine(t - 5, "Info", "wt3", "dome")));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // verdicts of the JSON lines
    std::string err;                 // a part of standard error
  };
  const std::string usage = " (tmsRecords --help shows the usage)\n";
  const Case cases[] = {
      {{"--silent", "--json", log}, 3, {"wt2 ccd silent", "wt1 ccd ok", "wt3 dome ok"}, ""},
      {{"--silent", "--json", "--silent-after", "90s", log},
       3,
       {"wt1 ccd silent", "wt2 ccd silent", "wt3 dome ok"},
       ""},
      {{"--silent", "--json", "--silent-after", "1h30m", "--look-back", "1", log},
       0,
       {"wt1 ccd ok", "wt3 dome ok"},
       ""},
      {{"--silent", "--json", "--workstation", "wt[13]", log},
       0,
       {"wt1 ccd ok", "wt3 dome ok"},
       ""},
      {{"--silent", "--json", "--label", "ccd", log}, 3, {"wt2 ccd silent", "wt1 ccd ok"}, ""},
      {{"--state", dir / "state", log}, 1, {}, "tmsRecords: --state goes with --silent" + usage},
      {{"--look-back", "2"}, 1, {}, "tmsRecords: --look-back goes with --silent" + usage},
      {{"--silent", "-f", log}, 1, {}, "tmsRecords: --silent cannot go with -f/--follow" + usage},
      {{"--silent", "-n", "3", log}, 1, {}, "--silent cannot go with -n/--lines"},
      {{"--silent", "--count", log}, 1, {}, "--silent cannot go with --count"},
      {{"--silent", "--raw", log}, 1, {}, "--silent cannot go with --raw"},
      {{"--silent", "-p", "err", log}, 1, {}, "--silent cannot go with -p/--priority"},
      {{"--silent", "--since", "1h", log}, 1, {}, "--silent cannot go with --since"},
      {{"--silent", "-"}, 1, {}, "tmsRecords: --silent reads files, not standard input" + usage},
      {{"--silent", "--silent-after", "0m", log},
       1,
       {},
       "needs a span of time such as 10m, not '0m'"},
      {{"--silent", "--silent-after", "+1h", log}, 1, {}, "not '+1h'"},
      {{"--silent", "--silent-after", "2005-07-22", log}, 1, {}, "not '2005-07-22'"},
      {{"--silent", "--silent-after", "600", log}, 1, {}, "not '600'"},
      {{"--silent", "--look-back", "0", log}, 1, {}, "--look-back needs a number of nights"},
      {{"--silent", "--look-back", "x", log}, 1, {}, "--look-back needs a number of nights"},
  };
  for (const Case& c : cases) {
    const Finished run = runView(dir, c.args);
    EXPECT_EQ(c.status, run.status) << ::testing::PrintToString(c.args) << run.err;
    if (c.status != 1) {
      EXPECT_EQ(c.shown, verdicts(run.out)) << ::testing::PrintToString(c.args);
    }
    EXPECT_NE(std::string::npos, run.err.find(c.err))
        << ::testing::PrintToString(c.args) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ("", run.err);
    }
  }
  // --help says the default threshold and look-back.
  const Finished help = runView(dir, {"--help"});
  EXPECT_NE(std::string::npos, help.out.find("(default 10m")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("(default 3)")) << help.out;
}

TEST(SilentView, ExitStatusesTellWhetherAnyoneIsSilent) {
  TempDir dir("tms-silent-status");
  const int64_t t = now();
  ASSERT_TRUE(e2e::writeFile(dir / "heard.log", recordLine(t - 5, "Info", "wt1", "ccd")));
  ASSERT_TRUE(e2e::writeFile(dir / "quiet.log", recordLine(t - 3600, "Info", "wt2", "ccd")));
  ASSERT_TRUE(e2e::writeFile(dir / "expected", "wt1 ccd\n"));
  ASSERT_TRUE(e2e::writeFile(dir / "expected-more", "wt1 ccd\nws-east ccd\n"));
  ASSERT_TRUE(e2e::writeFile(dir / "expected-bad", "wt1\n"));
  ASSERT_TRUE(e2e::writeFile(dir / "empty.log", ""));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } const cases[] = {
      {{dir / "heard.log"}, 0, ""},
      {{dir / "empty.log"}, 0, ""},
      {{dir / "heard.log", dir / "quiet.log"}, 3, ""},
      {{"--expected", dir / "expected", dir / "heard.log"}, 0, ""},
      {{"--expected", dir / "expected-more", dir / "heard.log"}, 3, ""},
      // What cannot be read: the others are read, and the status says so before all else.
      {{dir / "heard.log", dir / "missing.log"},
       2,
       "tmsRecords: cannot read " + dir / "missing.log" + ": No such file or directory\n"},
      {{dir / "quiet.log", dir.path()}, 2, ": Is a directory\n"},
      {{"--expected", dir / "missing", dir / "heard.log"},
       2,
       "tmsRecords: cannot read " + dir / "missing" + ": No such file or directory\n"},
      {{"--expected", dir / "expected-bad", dir / "heard.log"},
       2,
       "tmsRecords: " + dir / "expected-bad" +
           ":1: a line is a workstation and a label (patterns allowed), not 'wt1'\n"},
      {{"--metrics", dir / "no-such-folder/silence.prom", dir / "heard.log"},
       2,
       "tmsRecords: cannot write " + dir / "no-such-folder/silence.prom"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--silent", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = runView(dir, args);
    EXPECT_EQ(c.status, run.status) << ::testing::PrintToString(c.args) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ("", run.err);
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
    }
  }
}

// The list's lines, patterns and all, as the view names them; the text file holds one series
// per row, never heard as 0, and promtool takes it.
TEST(SilentView, TheExpectedListAndTheTextFile) {
  TempDir dir("tms-silent-expected");
  const int64_t t = now();
  ASSERT_TRUE(e2e::writeFile(dir / "central.log",
                             recordLine(t - 5, "Heartbeat", "detector-station-12", "ccd") +
                                 recordLine(t - 4000, "Error", "detector-station-13", "ccd") +
                                 recordLine(t - 20 * 86400, "Info", "old-station", "dome") +
                                 recordLine(t - 30, "Info", "wt1", "k\xC3\xA4mera")));
  ASSERT_TRUE(e2e::writeFile(dir / "expected",
                             "# the north dome\n"
                             "detector-station-* ccd\n"
                             "\n"
                             "old-station dome   # long gone, still expected\n"
                             "ws-east\tccd\n"
                             "ws-[0-9]* *\n"));
  const Finished bad =
      runView(dir, {"--silent", "--expected", dir / "expected", dir / "central.log"});
  EXPECT_EQ(2, bad.status) << "a comment behind a pair is no pair: " << bad.err;
  ASSERT_TRUE(e2e::writeFile(dir / "expected",
                             "# the north dome\n"
                             "detector-station-* ccd\n"
                             "\n"
                             "  # long gone, still expected\n"
                             "old-station dome\n"
                             "ws-east\tccd\n"
                             "ws-[0-9]* *\n"));
  const std::string prom = dir / "textfile/tmstest-silence.prom";
  ASSERT_EQ(0, mkdir((dir / "textfile").c_str(), 0755));
  const Finished run = runView(dir, {"--silent", "--json", "--expected", dir / "expected",
                                     "--metrics", prom, dir / "central.log"});
  EXPECT_EQ(3, run.status) << run.err;
  EXPECT_EQ((std::vector<std::string>{"detector-station-13 ccd silent", "old-station dome silent",
                                      "ws-[0-9]* * silent", "ws-east ccd silent",
                                      "detector-station-12 ccd ok", "wt1 k\xC3\xA4mera ok"}),
            verdicts(run.out));

  const std::string text = e2e::readFile(prom);
  const ops::RunResult check = ops::runCommand(
      {"sh", "-c", "promtool check metrics < '" + prom + "'"}, dir / "promtool.out");
  ASSERT_NE(127, check.exitStatus) << "promtool is missing (the test command installs it)";
  EXPECT_EQ(0, check.exitStatus) << check.output << text;
  const std::string samples[] = {
      "tmstest_last_heard_seconds{workstation=\"detector-station-12\",label=\"ccd\"} " +
          std::to_string(t - 5) + "\n",
      "tmstest_last_heartbeat_seconds{workstation=\"detector-station-12\",label=\"ccd\"} " +
          std::to_string(t - 5) + "\n",
      "tmstest_last_heard_seconds{workstation=\"detector-station-13\",label=\"ccd\"} " +
          std::to_string(t - 4000) + "\n",
      "tmstest_last_heard_seconds{workstation=\"old-station\",label=\"dome\"} " +
          std::to_string(t - 20 * 86400) + "\n",
      "tmstest_last_heard_seconds{workstation=\"ws-east\",label=\"ccd\"} 0\n",
      "tmstest_last_heard_seconds{workstation=\"ws-[0-9]*\",label=\"*\"} 0\n",
      "tmstest_silent{workstation=\"ws-east\",label=\"ccd\"} 1\n",
      "tmstest_silent{workstation=\"wt1\",label=\"k\xC3\xA4mera\"} 0\n",
  };
  for (const std::string& sample : samples) {
    EXPECT_NE(std::string::npos, text.find(sample)) << sample << text;
  }
  // Six rows, three series each, and the two of the run, each with its two comment lines.
  EXPECT_EQ(3 * (2 + 6) + 2 * (2 + 1), std::count(text.begin(), text.end(), '\n')) << text;
  // Readable by the collector, another user; and no temporary file left beside it.
  struct stat info;
  ASSERT_EQ(0, stat(prom.c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
  const ops::RunResult listing = ops::runCommand({"ls", "-A", dir / "textfile"}, dir / "ls.out");
  EXPECT_EQ("tmstest-silence.prom\n", listing.output);
}

// A writer as rsyslogd is one: its descriptor kept across a rename until it is told to reopen
// the name (here by the line REOPEN instead of a HUP).  Another process, fed through a pipe.
class Writer {
 public:
  explicit Writer(const std::string& path) : path(path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    testSupport::ChildProcess::Setup setup;
    setup.in = fds[0];
    child.reset(new testSupport::ChildProcess(
        {"sh", "-c",
         "exec 3>>\"$1\"; while IFS= read -r line; do if [ \"$line\" = REOPEN ]; then "
         "exec 3>>\"$1\"; else printf '%s\\n' \"$line\" >&3; fi; done",
         "writer", path},
        setup));
    close(fds[0]);
    in = fds[1];
  }
  ~Writer() {
    if (in >= 0) close(in);
    if (child) child->waitFor(10);
  }
  // Sends lines (each with its newline) and waits until the last is in `into`.
  void write(const std::string& lines, const std::string& into) {
    ASSERT_EQ(static_cast<ssize_t>(lines.size()), ::write(in, lines.data(), lines.size()));
    const std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::readFile(into).find(last) != std::string::npos; }))
        << into;
  }
  void reopen() { ASSERT_EQ(7, ::write(in, "REOPEN\n", 7)); }

 private:
  std::string path;
  std::unique_ptr<testSupport::ChildProcess> child;
  int in = -1;
};

// The shipped logrotate entry on the test's folder; its command, which would signal the
// machine's rsyslogd, replaced by one that does nothing (the writer is told to reopen by the
// test); `copytruncate` added when asked.
std::string rotationEntry(const std::string& folder, bool copyTruncate) {
  std::string entry = e2e::readFile(std::string(TMS_SOURCE_DIR) + "/packaging/tmsTest.logrotate");
  entry = ops::replaceAll(entry, "/var/log/tmstest/", folder + "/");
  const size_t command = entry.find("\tpostrotate\n");
  const size_t commandEnd = entry.find("\tendscript", command);
  if (command == std::string::npos || commandEnd == std::string::npos) return "";
  entry.replace(command, commandEnd - command, "\tpostrotate\n\t\ttrue\n");
  if (copyTruncate) entry = ops::replaceAll(entry, "\tdaily\n", "\tdaily\n\tcopytruncate\n");
  return entry;
}

std::string records(int64_t base, int first, int count) {
  static const char* const Priorities[] = {"Info", "Error", "Heartbeat", "Warning", "Alert"};
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += recordLine(base + i, Priorities[i % 5], "wt" + std::to_string(i % 4),
                       i % 3 == 0 ? "dome" : "ccd", "record " + std::to_string(i));
  }
  return text;
}

TEST(SilentView, TheStateBetweenRunsAcrossRealRotations) {
  struct Case {
    const char* name;
    bool copyTruncate;
    const char* startOfRun;  // what -v says of the run after the rotation
  } const cases[] = {
      {"renamed, still written into until reopened", false,
       "finished the renamed file, then read the new one"},
      {"copied and cut", true, "read it whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tms-silent-rotation");
    const std::string logs = dir / "logs";
    ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
    const std::string log = logs + "/central.log";
    const std::string entry = rotationEntry(logs, c.copyTruncate);
    ASSERT_FALSE(entry.empty());
    ASSERT_TRUE(e2e::writeFile(dir / "logrotate.conf", entry));
    const int64_t base = now() - 3000;
    const std::vector<std::string> view{"--silent", "--json", "-v", "--state", dir / "state", log};
    Writer writer(log);

    writer.write(records(base, 0, 200), log);
    const Finished first = runView(dir, view);
    EXPECT_EQ(3, first.status) << first.err;
    EXPECT_NE(std::string::npos, first.err.find(": read it whole, ")) << first.err;

    writer.write(records(base, 200, 100), log);
    const Finished second = runView(dir, view);
    EXPECT_NE(std::string::npos, second.err.find(": went on, ")) << second.err;
    EXPECT_NE(std::string::npos, second.err.find(" 100 records,")) << second.err;

    // Rotated by the real logrotate; in the renamed file, the writer goes on until reopened.
    if (!c.copyTruncate) writer.write(records(base, 300, 50), log);
    const ops::RunResult rotate = ops::runCommand(
        {"logrotate", "-f", "--state", dir / "logrotate.state", dir / "logrotate.conf"},
        dir / "logrotate.out");
    ASSERT_EQ(0, rotate.exitStatus) << rotate.output;
    ASSERT_EQ(0, access((log + ".1").c_str(), R_OK));
    if (!c.copyTruncate) {
      writer.write(records(base, 350, 30), log + ".1");
      writer.reopen();
    }
    writer.write(records(base, 380, 40), log);
    const Finished third = runView(dir, view);
    EXPECT_NE(std::string::npos, third.err.find(c.startOfRun)) << third.err;

    // One run without a state over every record: the rotated file and the live one.
    const Finished whole = runView(dir, {"--silent", "--json", log + ".1", log});
    ASSERT_EQ(3, whole.status) << whole.err;
    EXPECT_EQ(steady(whole.out), steady(third.out));
    EXPECT_EQ(c.copyTruncate ? 340u : 420u, recordsOf(whole.out)) << whole.out;

    // The state is small: a line an input and one per workstation and label.
    EXPECT_EQ(1u + 1u + 8u, linesOf(e2e::readFile(dir / "state")).size())
        << e2e::readFile(dir / "state");
  }
}

// The rotated file named beside the live one, the state kept: the file read before under the
// live name goes on from where it stopped under its new name, and the new live file is read
// whole; nothing is counted twice.
TEST(SilentView, ARotatedFileNamedBesideTheLiveOneIsNotReadAgain) {
  TempDir dir("tms-silent-named");
  const std::string log = dir / "central.log";
  const int64_t base = now() - 3000;
  ASSERT_TRUE(e2e::writeFile(log, records(base, 0, 100)));
  const std::vector<std::string> view{"--silent", "--json", "-v", "--state", dir / "state"};
  std::vector<std::string> first = view;
  first.push_back(log);
  ASSERT_EQ(3, runView(dir, first).status);
  e2e::appendTo(log, records(base, 100, 20));
  ASSERT_EQ(0, rename(log.c_str(), (log + ".1").c_str()));
  ASSERT_TRUE(e2e::writeFile(log, records(base, 120, 30)));
  std::vector<std::string> second = view;
  second.push_back(log + ".1");
  second.push_back(log);
  const Finished run = runView(dir, second);
  EXPECT_NE(std::string::npos, run.err.find(log + ".1: went on, ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(log + ": read it whole, ")) << run.err;
  const Finished whole = runView(dir, {"--silent", "--json", log + ".1", log});
  EXPECT_EQ(steady(whole.out), steady(run.out));
  EXPECT_EQ(150u, recordsOf(run.out)) << run.out;
}

// A state that is not one (another file named by mistake, a state cut short) is said, and the
// records are read whole; the state is then written anew.
TEST(SilentView, AStateThatIsNoneIsSaidAndTheFileReadWhole) {
  TempDir dir("tms-silent-badstate");
  const int64_t t = now();
  ASSERT_TRUE(e2e::writeFile(dir / "central.log", recordLine(t - 5, "Info", "wt1", "ccd")));
  ASSERT_TRUE(e2e::writeFile(dir / "state", "tmsRecords silence 1\ninput 1 2\n"));
  const Finished run =
      runView(dir, {"--silent", "--json", "-v", "--state", dir / "state", dir / "central.log"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(
      std::string::npos,
      run.err.find("tmsRecords: " + dir / "state" +
                   " is not a state of tmsRecords --silent; the records files are read whole"))
      << run.err;
  EXPECT_EQ((std::vector<std::string>{"wt1 ccd ok"}), verdicts(run.out));
  EXPECT_EQ(0u, e2e::readFile(dir / "state").find("tmsRecords silence 1\ninput "));
}

}  // namespace

namespace {

// A records file rotated twice by the real logrotate with the shipped entry: the night before
// yesterday's records gzipped in central.log.2.gz, yesterday's plain in central.log.1, today's
// in central.log.  Each workstation is heard in one of them only.
struct RotatedSet {
  std::string log;
  unsigned long long records = 0;
};

void rotateWithLogrotate(const TempDir& dir) {
  const ops::RunResult rotate = ops::runCommand(
      {"logrotate", "-f", "--state", dir / "logrotate.state", dir / "logrotate.conf"},
      dir / "logrotate.out");
  ASSERT_EQ(0, rotate.exitStatus) << rotate.output;
}

void makeRotatedSet(const TempDir& dir, int64_t t, RotatedSet& set) {
  const std::string logs = dir / "logs";
  ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
  set.log = logs + "/central.log";
  const std::string entry = rotationEntry(logs, false);
  ASSERT_FALSE(entry.empty());
  ASSERT_TRUE(e2e::writeFile(dir / "logrotate.conf", entry));
  ASSERT_TRUE(e2e::writeFile(set.log, recordLine(t - 40 * 3600, "Info", "wt-gone", "ccd") +
                                          recordLine(t - 39 * 3600, "Error", "wt-gone", "ccd")));
  ASSERT_NO_FATAL_FAILURE(rotateWithLogrotate(dir));
  e2e::appendTo(set.log, recordLine(t - 20 * 3600, "Info", "wt-yday", "dome") +
                             recordLine(t - 19 * 3600, "Info", "wt-live", "ccd"));
  ASSERT_NO_FATAL_FAILURE(rotateWithLogrotate(dir));
  ASSERT_EQ(0, access((set.log + ".2.gz").c_str(), R_OK));
  ASSERT_EQ(0, access((set.log + ".1").c_str(), R_OK));
  e2e::appendTo(set.log, recordLine(t - 60, "Info", "wt-live", "ccd"));
  set.records = 5;
}

}  // namespace

// A first run, and a run whose kept position no longer fits the file, read the look-back from
// the records file's rotated set, compressed or not: a workstation last heard in yesterday's
// rotated file is named silent, and no record is counted twice.
TEST(SilentView, AFirstRunAndAFallbackReadTheRotatedFilesOfTheLookBack) {
  if (!ops::haveTool("logrotate")) GTEST_SKIP() << "logrotate missing";
  enum Before { NoState, StateOfAnotherFile, FileCut };
  struct Case {
    const char* name;
    Before before;
  } const cases[] = {
      {"a first run", NoState},
      {"a state kept for another file", StateOfAnotherFile},
      {"the file cut since the last run", FileCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tms-silent-lookback");
    const int64_t t = now();
    RotatedSet set;
    ASSERT_NO_FATAL_FAILURE(makeRotatedSet(dir, t, set));
    const std::string state = dir / "state";
    unsigned long long expected = set.records;
    if (c.before == StateOfAnotherFile) {
      const std::string other = dir / "other.log";
      ASSERT_TRUE(e2e::writeFile(other, recordLine(t - 30, "Info", "wt-other", "ccd")));
      ASSERT_EQ(0, runView(dir, {"--silent", "--json", "--state", state, other}).status);
    } else if (c.before == FileCut) {
      ASSERT_EQ(3, runView(dir, {"--silent", "--json", "--state", state, set.log}).status);
      // Cut, as copytruncate would, then written again: shorter than the position kept.
      ASSERT_TRUE(e2e::writeFile(set.log, recordLine(t - 50, "Info", "wt-new", "k")));
      expected = set.records;  // the live file's one record replaced by another
    }
    const Finished run = runView(dir, {"--silent", "--json", "-v", "--state", state, set.log});
    ASSERT_EQ(3, run.status) << run.err;
    std::vector<std::string> rows = verdicts(run.out);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> wanted{"wt-gone ccd silent", "wt-live ccd ok", "wt-yday dome silent"};
    if (c.before == StateOfAnotherFile) wanted.push_back("wt-other ccd ok");
    if (c.before == FileCut) wanted.push_back("wt-new k ok");
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, rows) << run.out << run.err;
    EXPECT_EQ(expected + (c.before == StateOfAnotherFile ? 1 : 0), recordsOf(run.out)) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find(set.log + ": read 2 rotated files of the look-back, 4 records, "))
        << run.err;

    // The next run goes on from where this one stopped: nothing is read again.
    const Finished next = runView(dir, {"--silent", "--json", "-v", "--state", state, set.log});
    EXPECT_EQ(steady(run.out), steady(next.out));
    EXPECT_EQ(std::string::npos, next.err.find("rotated files")) << next.err;
  }
}

// A records file that is not there at one run (moved away for a moment) fails that run, and the
// next run goes on from the position kept: its rotated files are not heard again.
TEST(SilentView, AFileMissingForARunIsNotCountedTwiceWhenBack) {
  if (!ops::haveTool("logrotate")) GTEST_SKIP() << "logrotate missing";
  TempDir dir("tms-silent-missing");
  RotatedSet set;
  ASSERT_NO_FATAL_FAILURE(makeRotatedSet(dir, now(), set));
  const std::vector<std::string> view{"--silent", "--json", "--state", dir / "state", set.log};
  const Finished first = runView(dir, view);
  ASSERT_EQ(3, first.status) << first.err;
  ASSERT_EQ(set.records, recordsOf(first.out)) << first.out;
  const std::string aside = dir / "aside.log";
  ASSERT_EQ(0, rename(set.log.c_str(), aside.c_str()));
  const Finished missing = runView(dir, view);
  EXPECT_EQ(2, missing.status) << missing.err;
  EXPECT_NE(std::string::npos, missing.err.find("tmsRecords: cannot read " + set.log + ": "))
      << missing.err;
  ASSERT_EQ(0, rename(aside.c_str(), set.log.c_str()));
  const Finished back = runView(dir, view);
  EXPECT_EQ(3, back.status) << back.err;
  EXPECT_EQ(steady(first.out), steady(back.out));
  EXPECT_EQ(set.records, recordsOf(back.out)) << back.out;
}
