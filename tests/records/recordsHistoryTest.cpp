// tmsRecords on a records file and the files its rotation made, built by the real logrotate
// with the shipped entry (its state file in the test's folder, its paths rewritten there): the
// whole history as one stream, oldest first, gzip files read decompressed; the choice of files
// by --since, --until and --night, right also for records that arrive late; -n counting back
// across files and over several inputs; and the files that cannot be read, each said.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ops/opsHelpers.h"
#include "tests/support/childProcess.h"
#include "tests/support/e2e.h"
#include "tests/support/tempDir.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A central file's line as the packaged template writes it: record n, of day `day` of
// December 2026 at `hour`:`minute`.
std::string recordLine(int day, int hour, int minute, int n) {
  char line[256];
  snprintf(line, sizeof line,
           "2026-12-%02dT%02d:%02d:00.000001+00:00 wt1 local3.info tmsTest: QELLog:%02d/12/2026 "
           "%02d:%02d:00 Info wt1 ccd ccd record %d",
           day, hour, minute, day, hour, minute, n);
  return line;
}

// The numbers of the records shown (--raw), in order.
std::vector<int> numbersOf(const std::string& out) {
  std::vector<int> numbers;
  for (const std::string& line : linesOf(out)) {
    const size_t at = line.rfind(" record ");
    if (at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + 8)));
  }
  return numbers;
}

std::vector<int> range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

struct Finished {
  int status;
  std::string out;
  std::string err;
};

// tmsRecords (TMS_RECORDS, or program) to its end; prefix runs it through another program
// (setpriv).
Finished runReader(const std::vector<std::string>& args, const std::string& scratch,
                   const std::vector<std::string>& prefix = {}, const std::string& program = "") {
  std::vector<std::string> argv = prefix;
  argv.push_back(program.empty() ? e2e::requiredEnv("TMS_RECORDS") : program);
  argv.insert(argv.end(), args.begin(), args.end());
  testSupport::ChildProcess child(
      argv, testSupport::ChildProcess::Setup::toFiles(scratch + "/out", scratch + "/err"));
  const int status = child.waitFor(120) ? child.exitStatus() : -1;
  return {status, e2e::readFile(scratch + "/out"), e2e::readFile(scratch + "/err")};
}

// A folder with the shipped logrotate entry aimed at it, and its records file.
class RotatedHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ops::haveTool("logrotate")) GTEST_SKIP() << "logrotate missing";
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));  // for the reader run as another user
    ASSERT_EQ(0, mkdir(scratch.c_str(), 0777));
    ASSERT_EQ(0, chmod(scratch.c_str(), 0777));
    std::string entry = e2e::readFile(std::string(TMS_SOURCE_DIR) + "/packaging/tmsTest.logrotate");
    ASSERT_NE(std::string::npos, entry.find("/var/log/tmstest/")) << entry;
    entry = ops::replaceAll(entry, "/var/log/tmstest/", dir.path() + "/");
    // Nothing to tell: no daemon writes here.
    const size_t command = entry.find("\tpostrotate\n");
    const size_t commandEnd = entry.find("\tendscript", command);
    ASSERT_NE(std::string::npos, commandEnd) << entry;
    entry.replace(command, commandEnd - command, "\tpostrotate\n\t\ttrue\n");
    if (getgrnam("adm") == nullptr || geteuid() != 0) {
      entry = ops::replaceAll(entry, "create 0640 root adm", "create 0644");
    }
    ASSERT_TRUE(e2e::writeFile(dir / "logrotate.conf", entry));
  }

  void rotate() {
    const ops::RunResult rotated =
        ops::runCommand({"logrotate", "-f", "-s", dir / "logrotate.state", dir / "logrotate.conf"},
                        dir / "logrotate.out");
    ASSERT_EQ(0, rotated.exitStatus) << rotated.output;
  }

  // Appends the lines to the records file, then rotates it.
  void writeDay(const std::vector<std::string>& lines, bool thenRotate) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    e2e::appendTo(log, text);
    if (thenRotate) rotate();
  }

  // Days 10 to 14 of December, a file each (received from midnight to midnight), 8 records a
  // day every 3 hours, numbered 0 to 39: central.log.4.gz (day 10) .. .2.gz, .1, central.log.
  void writeFiveDays() {
    int n = 0;
    for (int day = 10; day <= 14; ++day) {
      std::vector<std::string> lines;
      for (int hour = 0; hour < 24; hour += 3) lines.push_back(recordLine(day, hour, 0, n++));
      writeDay(lines, day < 14);
    }
  }

  Finished run(const std::vector<std::string>& args) { return runReader(args, scratch); }

  TempDir dir{"tms-records-history"};
  std::string scratch = dir / "scratch";
  std::string log = dir / "central.log";
};

TEST_F(RotatedHistory, LogrotateMakesTheNamesThatAreRead) {
  writeFiveDays();
  for (const char* name : {"central.log", "central.log.1", "central.log.2.gz", "central.log.3.gz",
                           "central.log.4.gz"}) {
    EXPECT_EQ(0, access((dir / name).c_str(), F_OK)) << name;
  }
  EXPECT_NE(0, access((dir / "central.log.5.gz").c_str(), F_OK));
}

// The whole history, and each option that chooses a part of it; -v says how many records were
// read, which shows that the files outside the times asked were not.
TEST_F(RotatedHistory, OptionsChooseThePartOfTheHistory) {
  writeFiveDays();
  struct Case {
    std::vector<std::string> options;
    std::vector<int> shown;
    int read;  // records read, -1: not looked at
  } const cases[] = {
      {{}, range(0, 39), 40},
      {{"--no-rotated"}, range(32, 39), 8},
      {{"-n", "3"}, range(37, 39), -1},
      {{"-n", "10"}, range(30, 39), -1},  // into the plain rotated file
      {{"-n", "20"}, range(20, 39), -1},  // into a gzipped one
      {{"-n", "100"}, range(0, 39), 40},
      {{"--lines", "5", "--no-rotated", "--workstation", "wt1"}, range(35, 39), -1},
      // Night 11: from day 11 at 12:00 to day 12 at 11:59:59; only the two files holding it.
      {{"--night", "2026-12-11"}, range(12, 19), 16},
      {{"--night", "2026-12-12", "-n", "2"}, range(26, 27), -1},
      {{"--night", "2026-12-14"}, range(36, 39), 8},
      {{"--night", "2026-12-20"}, {}, 8},  // the records file may hold any later
      {{"--since", "2026-12-12 20:00"}, range(23, 39), 24},
      {{"--until", "2026-12-10 04:00"}, range(0, 1), 8},
      {{"--since", "2026-12-11 06:00", "--until", "2026-12-11 09:00"},
       range(10, 11),
       16},  // day 10 may hold late ones
      {{"--grep", "record 2[0-9]$"}, range(20, 29), 40},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* more : {"-v", "--raw"}) args.push_back(more);
    args.push_back(log);
    const Finished result = run(args);
    SCOPED_TRACE(::testing::PrintToString(c.options) + "\n" + result.err);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(c.shown, numbersOf(result.out));
    if (c.read >= 0) {
      EXPECT_NE(std::string::npos,
                result.err.find(": " + std::to_string(c.read) + " records read"));
    }
  }
  // The other forms see the same records.
  const Finished json = run({"--json", "--night", "2026-12-11", log});
  EXPECT_EQ(8u, linesOf(json.out).size()) << json.out;
  const Finished counts = run({"--count", "--night", "2026-12-11", log});
  EXPECT_NE(std::string::npos, counts.out.find("8")) << counts.out;
  // A rotated file named alone is read alone.
  EXPECT_EQ(range(16, 23), numbersOf(run({"--raw", dir / "central.log.2.gz"}).out));
}

// A file that starts with many lines of the daemon's own, its first record far in: its time is
// still found, so that the file is passed over when outside the times asked.
TEST_F(RotatedHistory, AFirstRecordFarIntoItsFileStillBoundsIt) {
  int n = 0;
  for (int day = 10; day <= 12; ++day) {
    std::vector<std::string> lines(
        400, "2026-12-" + std::to_string(day) + "T00:00:00+00:00 central rsyslogd: -- MARK --");
    for (int hour = 0; hour < 24; hour += 3) lines.push_back(recordLine(day, hour, 0, n++));
    writeDay(lines, day < 12);
  }
  ASSERT_GT(e2e::readFile(log).size(), 16u * 1024);
  const Finished result = run({"-v", "--raw", "--until", "2026-12-10 12:00", log});
  EXPECT_EQ(range(0, 4), numbersOf(result.out));
  EXPECT_NE(std::string::npos, result.err.find(": 8 records read")) << result.err;
}

// -f alone shows the file's own last records, as it always did; with -n, across its rotated
// files.  Then what is appended.
TEST_F(RotatedHistory, FollowShowsTheLastRecordsOfTheFileOrWithNOfTheHistory) {
  writeFiveDays();  // the file itself holds 32..39
  struct Case {
    std::vector<std::string> options;
    std::vector<int> first;
  } const cases[] = {
      {{"-f"}, range(32, 39)},
      {{"-f", "-n", "12"}, range(28, 39)},
      {{"-f", "-n", "3"}, range(37, 39)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {e2e::requiredEnv("TMS_RECORDS")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--raw");
    args.push_back(log);
    testSupport::ChildProcess follower(
        args, testSupport::ChildProcess::Setup::toFiles(scratch + "/out", scratch + "/err"));
    ASSERT_TRUE(e2e::waitFor([&] {
      return numbersOf(e2e::readFile(scratch + "/out")).size() == c.first.size();
    })) << e2e::readFile(scratch + "/err");
    e2e::appendTo(log, recordLine(14, 23, 59, 100) + "\n");
    ASSERT_TRUE(e2e::waitFor(
        [&] { return e2e::readFile(scratch + "/out").find("record 100") != std::string::npos; }));
    follower.signal(SIGTERM);
    ASSERT_TRUE(follower.waitFor(30));
    std::vector<int> expected = c.first;
    expected.push_back(100);
    EXPECT_EQ(expected, numbersOf(e2e::readFile(scratch + "/out")))
        << ::testing::PrintToString(c.options);
    ASSERT_EQ(0, truncate(log.c_str(), static_cast<off_t>(e2e::readFile(log).size() -
                                                          recordLine(14, 23, 59, 100).size() - 1)));
  }
}

TEST(RecordsNight, UsageTable) {
  TempDir dir("tms-records-night");
  ASSERT_TRUE(e2e::writeFile(dir / "a.log", recordLine(10, 12, 0, 1) + "\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } const cases[] = {
      {{"--night", "2026-12-10"}, 0, ""},
      {{"--night", "last"}, 0, ""},
      {{"--night", "yesterday"}, 0, ""},
      {{"--night", "today"}, 0, ""},
      {{"--night", "2026-02-30"}, 1, "--night needs a date"},
      {{"--night", "12:00"}, 1, "--night needs a date"},
      {{"--night", "2 days ago"}, 1, "--night needs a date"},
      {{"--night"}, 1, "needs a value"},
      {{"--night", "last", "--since", "yesterday"}, 1, "--night cannot be --since or --until"},
      {{"--until", "now", "--night", "last"}, 1, "--night cannot be --since or --until"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir / "a.log"};  // first: --night's value may be missing
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished result = runReader(args, dir.path());
    EXPECT_EQ(c.status, result.status) << ::testing::PrintToString(c.args) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.said)) << result.err;
  }
  // Night 10 holds 12:00 of day 10 to 11:59:59 of day 11, its ends included.
  std::string lines;
  const int times[][3] = {{10, 11, 59}, {10, 12, 0}, {11, 11, 59}, {11, 12, 0}};
  for (int i = 0; i < 4; ++i) lines += recordLine(times[i][0], times[i][1], times[i][2], i) + "\n";
  ASSERT_TRUE(e2e::writeFile(dir / "b.log", lines));
  EXPECT_EQ(
      (std::vector<int>{1, 2}),
      numbersOf(runReader({"--raw", "--night", "2026-12-10", dir / "b.log"}, dir.path()).out));
}

// Records out of order across the files (a relay's queue delivering them up to a few hours
// late, one of them the first of its file): whatever the times asked, every record within them
// is shown once, as reading every file and filtering would show it.
TEST_F(RotatedHistory, LateRecordsAreFoundWhateverTheTimesAsked) {
  struct Received {
    int day, hour, minute;
  };
  // Each file's records in the order received; the late ones are older than those before them.
  const std::vector<std::vector<Received>> files = {
      {{10, 0, 0}, {10, 8, 0}, {10, 16, 0}, {10, 22, 0}},
      {{10, 23, 30}, {11, 0, 10}, {10, 21, 0}, {11, 11, 0}, {11, 23, 0}},  // late first one
      {{12, 1, 0}, {11, 22, 50}, {12, 12, 0}, {12, 9, 30}, {12, 23, 50}},
      {{13, 0, 5}, {12, 20, 0}, {13, 6, 0}},
  };
  int n = 0;
  struct Known {
    int64_t day, minuteOfDay;
    int n;
  };
  std::vector<Known> all;
  for (size_t f = 0; f < files.size(); ++f) {
    std::vector<std::string> lines;
    for (const Received& r : files[f]) {
      lines.push_back(recordLine(r.day, r.hour, r.minute, n));
      all.push_back({r.day, r.hour * 60 + r.minute, n++});
    }
    writeDay(lines, f + 1 < files.size());
  }
  struct Window {
    const char* since;
    const char* until;
    int64_t from, to;  // (day * 1440 + minute)
  } const windows[] = {
      {"2026-12-10 20:30", "2026-12-10 21:30", 10 * 1440 + 20 * 60 + 30, 10 * 1440 + 21 * 60 + 30},
      {"2026-12-10 23:00", "2026-12-10 23:59", 10 * 1440 + 23 * 60, 10 * 1440 + 23 * 60 + 59},
      {"2026-12-11 22:00", "2026-12-11 23:00", 11 * 1440 + 22 * 60, 11 * 1440 + 23 * 60},
      {"2026-12-12 09:00", "2026-12-12 10:00", 12 * 1440 + 9 * 60, 12 * 1440 + 10 * 60},
      {"2026-12-12 19:00", "2026-12-12 21:00", 12 * 1440 + 19 * 60, 12 * 1440 + 21 * 60},
      {"2026-12-13 00:00", "2026-12-13 23:00", 13 * 1440, 13 * 1440 + 23 * 60},
  };
  for (const Window& w : windows) {
    std::vector<int> expected;
    for (const Known& k : all) {
      const int64_t at = k.day * 1440 + k.minuteOfDay;
      if (at >= w.from && at <= w.to) expected.push_back(k.n);
    }
    ASSERT_FALSE(expected.empty()) << w.since;
    const Finished result = run({"--raw", "--since", w.since, "--until", w.until, log});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(expected, numbersOf(result.out)) << w.since << " .. " << w.until;
  }
  // The night that holds most of them.
  const Finished night = run({"--raw", "--night", "2026-12-11", log});
  std::vector<int> expected;
  for (const Known& k : all) {
    const int64_t at = k.day * 1440 + k.minuteOfDay;
    if (at >= 11 * 1440 + 720 && at < 12 * 1440 + 720) expected.push_back(k.n);
  }
  EXPECT_EQ(expected, numbersOf(night.out));
}

// A gzip file cut short (its compression killed), one named .gz that is not compressed, one
// compressed in a kind not read, and one the reader may not read, among readable ones: each is
// said with its name, the others are read, and the status is 2.
TEST_F(RotatedHistory, FilesThatCannotBeReadAreSaidAndTheOthersRead) {
  writeFiveDays();
  writeDay({}, false);
  // central.log.4.gz: day 10, records 0..7; .3.gz: 8..15; .2.gz: 16..23; .1: 24..31.
  const std::string whole = e2e::readFile(dir / "central.log.3.gz");
  ASSERT_TRUE(e2e::writeFile(dir / "central.log.3.gz", whole.substr(0, whole.size() - 12)));
  ASSERT_TRUE(e2e::writeFile(dir / "central.log.2.gz", recordLine(12, 0, 0, 99) + "\n"));
  bool asOther = geteuid() == 0;
  if (asOther && !ops::haveTool("setpriv")) asOther = false;
  std::vector<std::string> prefix;
  if (asOther) {
    prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  }
  // Unreadable to the reader: root reads everything, so the reader then runs as nobody.
  ASSERT_EQ(0, chmod((dir / "central.log.1").c_str(), 0));
  for (const char* name :
       {"central.log", "central.log.4.gz", "central.log.3.gz", "central.log.2.gz"}) {
    ASSERT_EQ(0, chmod((dir / name).c_str(), 0644));
  }
  if (!asOther && geteuid() == 0) GTEST_SKIP() << "root reads every file and setpriv is missing";
  // A copy of the program where the other user may run it, wherever the build lies.
  const std::string program = scratch + "/tmsRecords";
  const ops::RunResult copied =
      ops::runCommand({"cp", e2e::requiredEnv("TMS_RECORDS"), program}, scratch + "/cp.out");
  ASSERT_EQ(0, copied.exitStatus) << copied.output;
  ASSERT_EQ(0, chmod(program.c_str(), 0755));
  const Finished result = runReader({"--raw", log}, scratch, prefix, program);
  EXPECT_EQ(2, result.status) << result.err;
  const std::vector<std::string> said = linesOf(result.err);
  const std::vector<std::string> expectedSaid = {
      "tmsRecords: cannot read " + dir / "central.log.3.gz" + ": the gzip data is cut short",
      "tmsRecords: cannot read " + dir / "central.log.2.gz" +
          ": named as gzip data, but not compressed",
      "tmsRecords: cannot read " + dir / "central.log.1" + ": Permission denied",
  };
  EXPECT_EQ(expectedSaid, said);
  // Day 10 whole, of the cut one what came before the cut (its complete lines), and the
  // records file.
  std::vector<int> shown = numbersOf(result.out);
  std::vector<int> day10 = range(0, 7);
  ASSERT_GE(shown.size(), 16u) << result.out;
  EXPECT_EQ(day10, std::vector<int>(shown.begin(), shown.begin() + 8));
  EXPECT_EQ(range(32, 39), std::vector<int>(shown.end() - 8, shown.end()));
  for (int n : shown) EXPECT_TRUE(n < 16 || n >= 32) << n;
  // The kinds not read, and a gzip named alone.
  ASSERT_TRUE(e2e::writeFile(dir / "old.bz2", "BZh91AY&SY junk"));
  const Finished kinds =
      runReader({"--raw", dir / "old.bz2", dir / "central.log.4.gz"}, scratch, prefix, program);
  EXPECT_EQ(2, kinds.status);
  EXPECT_EQ(range(0, 7), numbersOf(kinds.out));
  EXPECT_NE(
      std::string::npos,
      kinds.err.find(dir / "old.bz2" + ": compressed with bzip2, which tmsRecords does not read"))
      << kinds.err;
}

// gzip members one after the other, zstd and xz (logrotate's compresscmd), read by content.
TEST(RecordsCompressed, EachKindIsReadByItsContent) {
  TempDir dir("tms-records-kinds");
  std::string text;
  for (int n = 0; n < 2000; ++n) text += recordLine(10, n / 100, n % 60, n) + "\n";
  ASSERT_TRUE(e2e::writeFile(dir / "plain", text));
  struct Case {
    std::string command;
    std::string file;
  } const cases[] = {
      {"gzip -c plain > a.gz", "a.gz"},
      {"gzip -c plain > b; gzip -c plain >> b", "b"},  // two members, no suffix: both read
      {"zstd -q -c plain > c.zst", "c.zst"},
      {"xz -c plain > d.xz", "d.xz"},
      {"xz -c plain > e.gz", "e.gz"},  // the content decides
  };
  for (const Case& c : cases) {
    if (!ops::haveTool(c.command.substr(0, c.command.find(' ')))) continue;
    const ops::RunResult made =
        ops::runCommand({"sh", "-c", "cd '" + dir.path() + "' && " + c.command}, dir / "made");
    ASSERT_EQ(0, made.exitStatus) << made.output;
    const Finished result = runReader({"--raw", dir / c.file}, dir.path());
    EXPECT_EQ(0, result.status) << c.file << result.err;
    std::vector<int> expected = range(0, 1999);
    if (c.file == "b") expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(expected, numbersOf(result.out)) << c.file;
  }
}

// -n over several inputs is the tail of what the same command prints without it: records in
// one second, one input catching up (a record missing), copies of one another, inputs in either
// order.
TEST(RecordsLastOfSeveral, AreTheTailOfTheMergedOutput) {
  TempDir dir("tms-records-several");
  auto file = [&](const std::string& name, const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) text += recordLine(10, 12, 0, n) + "\n";  // all in one second
    EXPECT_TRUE(e2e::writeFile(dir / name, text));
    return dir / name;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<int>> inputs;
  } const cases[] = {
      {"one catching up", {{1, 2, 3, 4}, {1, 2, 4}}},
      {"one catching up, named first", {{1, 2, 4}, {1, 2, 3, 4}}},
      {"own records before the copies", {{7, 8, 9, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}},
      {"apart", {{1, 3, 5}, {2, 4, 6}}},
      {"three", {{1, 2}, {2, 3}, {3, 4, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      paths.push_back(file(std::string(1, char('a' + i)) + ".log", c.inputs[i]));
    }
    std::vector<std::string> args = {"--raw"};
    args.insert(args.end(), paths.begin(), paths.end());
    const Finished whole = runReader(args, dir.path());
    ASSERT_EQ(0, whole.status) << whole.err;
    const std::vector<std::string> all = linesOf(whole.out);
    for (size_t count = 0; count <= all.size() + 1; ++count) {
      std::vector<std::string> last = {"-n", std::to_string(count)};
      last.insert(last.end(), args.begin(), args.end());
      const Finished tail = runReader(last, dir.path());
      EXPECT_EQ(0, tail.status) << tail.err;
      const std::vector<std::string> expected(
          all.end() - static_cast<long>(std::min(count, all.size())), all.end());
      EXPECT_EQ(expected, linesOf(tail.out)) << c.name << ", -n " << count;
    }
  }
}

}  // namespace
