/*
 * Checks the metrics file from the inside out: the escaping of a label value, the text made from
 * module snapshots, the file written from that text, and the gate that says when a write is due.
 * Snapshots come from module(), and what reaches the disk is read back and, in some tests, judged
 * by promtool. A MetricsFile is given the uptime and the time in milliseconds at each write, so
 * the gate is tested without waiting. Failures go to the program's error handler, which two tests
 * replace with one that collects the reports and put back afterwards.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "report/metricsFile.h"
#include "support/error.h"
#include "tests/support/tempDir.h"

namespace {

std::string label(const char* value) {
  std::string text;
  appendMetricsLabelValue(text, value);
  return text;
}

// A file that cannot be opened reads as empty text, so a test that expects content fails on its
// comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names come in the order readdir gives them, which is not sorted; compare directly only where
// one name is expected. A directory that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  closedir(d);
  return names;
}

// promtool's verdict on the file: its exit status and what it said.  A missing promtool fails
// the test: the test command installs it.
struct Verdict {
  // The exit status of the shell's command, or -1 if the shell did not exit normally. 127 is the
  // shell's own answer for a command it cannot find, which the tests tell apart from a verdict.
  int status;
  std::string output;
};
// The output is kept in the same directory as the file under test, so a test that lists the
// directory must do so without calling this first. Both paths stand in single quotes in the
// command and must not contain one.
Verdict promtoolCheck(const TempDir& dir, const std::string& file) {
  std::string said = dir / "promtool.out";
  std::string command = "promtool check metrics < '" + file + "' > '" + said + "' 2>&1";
  int status = system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(said)};
}

// A module in the middle of its file: 100 of 250 bytes read, so a backlog of 150. The unconfirmed
// records are a tenth of the lines in whole numbers: 61 lines give 6, fewer than 10 give 0.
ModuleSnapshot module(const char* name, uint64_t lines) {
  ModuleSnapshot m;
  m.module = name;
  m.file = "/logs/x.2026-12-14";
  m.position = 100;
  m.size = 250;
  m.counters.linesRead = lines;
  m.counters.recordsSent = lines;
  m.counters.recordsUnconfirmed = lines / 10;
  m.counters.filesOpened = 1;
  m.counters.bytesRead = 100;
  m.counters.lastRecordTime = 1797327500;
  return m;
}

// Backslash, double quote and newline are escaped, while a tab and valid UTF-8 pass as they are. A
// sequence cut short and an encoded surrogate (ed a0 80) count as invalid, and each of their bytes
// is written out separately.
TEST(MetricsLabel, EscapedAsTheFormatRequires) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"motor", "motor"},
      {"cold store", "cold store"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\there"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // Not UTF-8: the byte as the text \xHH, its backslash escaped.
      {"bad\xff", "bad\\\\xff"},
      {"cut\xc3", "cut\\\\xc3"},
      {"\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, label(c.in)) << ::testing::PrintToString(c.in);
}

TEST(MetricsText, EveryMetricOnceWithHelpAndTypeBeforeItsSamples) {
  std::string text;
  // Both keep their default values apart from the name and the one flag, so neither is being
  // followed; only the flag tells the valve from the pump.
  ModuleSnapshot missing, locked;
  missing.module = "pump";
  locked.module = "valve";
  locked.unreadable = true;
  appendMetricsText(text, {module("motor", 61), missing, locked}, 3600);
  // Where a piece spans several lines, finding it also proves that the samples follow their TYPE
  // line directly, in the order of the modules.
  for (const char* line : {
           "# HELP tmstest_lines_read_total ",
           "# TYPE tmstest_lines_read_total counter\n"
           "tmstest_lines_read_total{module=\"motor\"} 61\n"
           "tmstest_lines_read_total{module=\"pump\"} 0\n",
           "# TYPE tmstest_records_sent_total counter\n",
           "# TYPE tmstest_records_unconfirmed_total counter\n"
           "tmstest_records_unconfirmed_total{module=\"motor\"} 6\n"
           "tmstest_records_unconfirmed_total{module=\"pump\"} 0\n",
           "# TYPE tmstest_lines_dropped_total counter\n",
           "# TYPE tmstest_lines_cut_total counter\n",
           "# TYPE tmstest_read_bytes_total counter\n",
           "# TYPE tmstest_files_opened_total counter\n",
           "# TYPE tmstest_truncations_total counter\n",
           "# TYPE tmstest_replacements_total counter\n",
           "# TYPE tmstest_module_following gauge\n"
           "tmstest_module_following{module=\"motor\"} 1\n"
           "tmstest_module_following{module=\"pump\"} 0\n"
           "tmstest_module_following{module=\"valve\"} 0\n",
           // A file that is there and cannot be opened, told from a missing one.
           "# TYPE tmstest_module_unreadable gauge\n"
           "tmstest_module_unreadable{module=\"motor\"} 0\n"
           "tmstest_module_unreadable{module=\"pump\"} 0\n"
           "tmstest_module_unreadable{module=\"valve\"} 1\n",
           "tmstest_file_position_bytes{module=\"motor\"} 100\n",
           "tmstest_file_size_bytes{module=\"motor\"} 250\n",
           "tmstest_backlog_bytes{module=\"motor\"} 150\n",
           "tmstest_last_record_timestamp_seconds{module=\"motor\"} 1797327500\n"
           "tmstest_last_record_timestamp_seconds{module=\"pump\"} 0\n",
           "# TYPE tmstest_uptime_seconds gauge\ntmstest_uptime_seconds 3600\n",
       })
    EXPECT_NE(std::string::npos, text.find(line)) << "missing: " << line << "\nin:\n" << text;
  EXPECT_EQ('\n', text.back());
}

// A collector takes two samples with the same labels as a broken file, and drops all of it.
TEST(MetricsText, ModulesOfOneNameStayApart) {
  // The first module of a name has no extra label, the second gets repeat="2", the third
  // repeat="3". The pump in between neither counts as a repeat nor changes the order.
  std::string text;
  appendMetricsText(
      text, {module("motor", 1), module("pump", 2), module("motor", 3), module("motor", 4)}, 0);
  EXPECT_NE(std::string::npos,
            text.find("tmstest_lines_read_total{module=\"motor\"} 1\n"
                      "tmstest_lines_read_total{module=\"pump\"} 2\n"
                      "tmstest_lines_read_total{module=\"motor\",repeat=\"2\"} 3\n"
                      "tmstest_lines_read_total{module=\"motor\",repeat=\"3\"} 4\n"))
      << text;
}

// The file as the collector reads it, with module names that need every escape.
TEST(MetricsFileWrite, PromtoolAcceptsAwkwardModuleNames) {
  TempDir dir;
  std::string path = dir / "tmstest.prom";
  MetricsFile metrics(path.c_str());
  ASSERT_TRUE(metrics.enabled());
  // Some of these would break the file if written raw: a backslash at the end would escape the
  // closing quote, and a newline would split the sample. The empty name and the second motor test
  // that labels stay valid and distinct.
  std::vector<ModuleSnapshot> modules = {
      module("motor", 61),        module("cold store", 2),   module("say \"hi\"", 3),
      module("back\\slash\\", 4), module("two\nlines\n", 5), module("bad\xff\xc3", 6),
      module("tab\tand\rcr", 7),  module("caf\xc3\xa9", 8),  module("", 9),
      module("motor", 10),
  };
  // A module without a file, and one whose file cannot be opened, must still give valid samples,
  // with their counters.
  modules[1].file = nullptr;
  modules[2].file = nullptr;
  modules[2].unreadable = true;
  ASSERT_EQ(0, metrics.write(modules, 42, 0));

  Verdict verdict = promtoolCheck(dir, path);
  ASSERT_NE(127, verdict.status) << "promtool is missing (the test command installs it)";
  EXPECT_EQ(0, verdict.status) << verdict.output << "\n" << readFile(path);
  // promtool can also print remarks on a file that it is able to parse, so its silence is asked
  // for as well as its status.
  EXPECT_EQ("", verdict.output) << readFile(path);

  std::string text = readFile(path);
  for (const char* sample : {
           "tmstest_lines_read_total{module=\"say \\\"hi\\\"\"} 3\n",
           "tmstest_lines_read_total{module=\"back\\\\slash\\\\\"} 4\n",
           "tmstest_lines_read_total{module=\"two\\nlines\\n\"} 5\n",
           "tmstest_lines_read_total{module=\"bad\\\\xff\\\\xc3\"} 6\n",
       })
    EXPECT_NE(std::string::npos, text.find(sample)) << "missing: " << sample << "\nin:\n" << text;
}

// Beside the modules' samples, the file says which version runs and since when.
TEST(MetricsFileWrite, NamesTheVersionAndTheStartTime) {
  TempDir dir;
  std::string path = dir / "tmstest.prom";
  // The two clock readings enclose the constructor and not the write, so the start time has to be
  // the one taken when the object was made.
  const int64_t before = time(nullptr);
  MetricsFile metrics(path.c_str());
  const int64_t after = time(nullptr);
  ASSERT_EQ(0, metrics.write({module("motor", 1)}, 3, 0));
  const std::string text = readFile(path);
  EXPECT_NE(std::string::npos,
            text.find("\ntmstest_build_info{version=\"" TMS_PROJECT_VERSION "\"} 1\n"))
      << text;
  // The newline in front makes the search match the sample itself and not the HELP or TYPE line,
  // where the name follows other words. atoll then reads the digits up to the end of the line.
  const std::string name = "\nprocess_start_time_seconds ";
  const size_t at = text.find(name);
  ASSERT_NE(std::string::npos, at) << text;
  const int64_t started = atoll(text.c_str() + at + name.size());
  EXPECT_LE(before, started);
  EXPECT_GE(after, started);
  // Written again later, the start stays where it was.
  sleep(1);
  // After the second's sleep, a start time taken anew at each write would differ from the first
  // one.
  ASSERT_EQ(0, metrics.write({module("motor", 2)}, 4, MetricsFile::IntervalMs));
  EXPECT_EQ(started, atoll(readFile(path).c_str() + readFile(path).find(name) + name.size()));
}

// promtool does find faults: the check above would see a broken file.
TEST(MetricsFileWrite, PromtoolRejectsABrokenFile) {
  // The raw newline inside the label value ends the sample line too early, which is the damage the
  // escaping prevents.
  TempDir dir;
  std::string path = dir / "broken.prom";
  std::ofstream(path) << "# TYPE tmstest_x_total counter\ntmstest_x_total{module=\"a\nb\"} 1\n";
  Verdict verdict = promtoolCheck(dir, path);
  ASSERT_NE(127, verdict.status) << "promtool is missing (the test command installs it)";
  EXPECT_NE(0, verdict.status) << verdict.output;
}

TEST(MetricsFileWrite, ReplacesTheFileWholeAndLeavesNothingElse) {
  TempDir dir;
  std::string path = dir / "tmstest.prom";
  MetricsFile metrics(path.c_str());
  ASSERT_EQ(0, metrics.write({module("motor", 1)}, 1, 0));
  std::string first = readFile(path);

  // A reader that opened the file before the next write keeps the whole of what it opened.
  int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  // The new content must arrive as a new file under the old name. Writing into the existing file
  // would change what the open descriptor reads.
  ASSERT_EQ(0, metrics.write({module("motor", 2), module("pump", 3)}, 16, 15000));
  // The buffer is 100 bytes larger than the first content, so a file that had grown under the
  // reader would show up as a difference.
  std::string old(first.size() + 100, '\0');
  ssize_t n = pread(reader, &old[0], old.size(), 0);
  close(reader);
  ASSERT_GE(n, 0);
  old.resize(size_t(n));
  EXPECT_EQ(first, old);

  // The modules' part, then the run's (whose start time is checked elsewhere).
  std::string expected;
  appendMetricsText(expected, {module("motor", 2), module("pump", 3)}, 16);
  const std::string text = readFile(path);
  const std::string startName = "\nprocess_start_time_seconds ";
  ASSERT_NE(std::string::npos, text.find(startName)) << text;
  // The start time is taken from the file itself, so the comparison covers the rest of the text
  // byte for byte: the modules' part, then the run's part, and nothing after it.
  appendProcessMetrics(expected, TMS_PROJECT_VERSION,
                       atoll(text.c_str() + text.find(startName) + startName.size()));
  EXPECT_EQ(expected, text);
  // A temporary left behind by either write would appear here as a second name.
  EXPECT_EQ(std::vector<std::string>{"tmstest.prom"}, filesIn(dir.path()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777) << "the collector runs as another user";
}

// The handler is a plain function and can capture nothing, so the reports are collected at
// namespace level. Each test that uses them clears the list first.
std::vector<std::string> reported;
void keepReport(const char* text) { reported.push_back(text); }

// The count of reports runs through the whole test: one for the missing directory however often it
// fails, a second for the blocked path, and a third only after a success in between.
TEST(MetricsFileWrite, FailureReportedOnceAndNoTemporaryLeft) {
  TempDir dir;
  reported.clear();
  ErrorHandler previous = set_error_handler(keepReport);

  MetricsFile noDirectory((dir / "gone/tmstest.prom").c_str());
  EXPECT_EQ(-1, noDirectory.write({module("motor", 1)}, 1, 0));
  EXPECT_EQ(-1, noDirectory.write({module("motor", 1)}, 1, 15000));
  EXPECT_EQ(1u, reported.size()) << "a failure repeated is not reported again";

  // The rename fails (a directory stands where the file goes): the temporary goes too.
  std::string taken = dir / "taken.prom";
  ASSERT_EQ(0, mkdir(taken.c_str(), 0755));
  MetricsFile blocked(taken.c_str());
  // This is another MetricsFile, and its first failure is reported although the other one has
  // already failed: the memory of a failure belongs to the object.
  EXPECT_EQ(-1, blocked.write({module("motor", 1)}, 1, 0));
  EXPECT_EQ(2u, reported.size());
  EXPECT_EQ(std::vector<std::string>{"taken.prom"}, filesIn(dir.path()));
  // With the directory out of the way the next write succeeds and ends the silence. Putting a
  // directory back then makes the same object fail anew.
  ASSERT_EQ(0, rmdir(taken.c_str()));
  // Once writing works again, a later failure is worth a word again.
  EXPECT_EQ(0, blocked.write({module("motor", 1)}, 1, 15000));
  ASSERT_EQ(0, unlink(taken.c_str()));
  ASSERT_EQ(0, mkdir(taken.c_str(), 0755));
  EXPECT_EQ(-1, blocked.write({module("motor", 1)}, 1, 30000));
  EXPECT_EQ(3u, reported.size());

  set_error_handler(previous);
  for (const std::string& text : reported) EXPECT_NE(std::string::npos, text.find("metrics"));
}

// Only a missing or empty file, or a metrics file of this program, is replaced: a module's log
// named as the metrics file by a slip stays as it is, whatever stands there, and the refusal is
// said once while it lasts.
TEST(MetricsFileWrite, WhatIsNotAMetricsFileIsNeverReplaced) {
  // make puts something at the path before the first write, and replaced says whether a write may
  // take its place. The directory is passed too, for the case that needs a second file beside the
  // path.
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& dir)> make;
    bool replaced;
  };
  const std::string logLines = "12:00:00.000 [Info] a module's own line\n";
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&, const std::string&) {}, true},
      {"an empty file", [](const std::string& p, const std::string&) { std::ofstream{p}; }, true},
      {"a metrics file written before",
       [](const std::string& p, const std::string&) {
         // Only the modules' part is written here, without the run's part, and that is enough for
         // the file to be recognised as one of the program's own.
         std::string text;
         appendMetricsText(text, {module("old", 9)}, 5);
         std::ofstream(p) << text;
       },
       true},
      {"a module's log",
       [&](const std::string& p, const std::string&) { std::ofstream(p) << logLines; }, false},
      {"one byte", [](const std::string& p, const std::string&) { std::ofstream(p) << "#"; },
       false},
      {"a link to a module's log",
       [&](const std::string& p, const std::string& d) {
         // The log is reached only through the link, so both must survive: the link as a link, and
         // the content of its target.
         std::ofstream(d + "/target") << logLines;
         ASSERT_EQ(0, symlink((d + "/target").c_str(), p.c_str()));
       },
       false},
      {"a named pipe",
       [](const std::string& p, const std::string&) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "m.prom";
    c.make(path, dir.path());
    struct stat before;
    // lstat looks at the entry itself, so a link is seen as a link. The content is read only from
    // a regular file, because opening a pipe that has no writer would block the test.
    const bool existed = lstat(path.c_str(), &before) == 0;
    const std::string content = existed && S_ISREG(before.st_mode) ? readFile(path) : "";
    reported.clear();
    ErrorHandler previous = set_error_handler(keepReport);
    MetricsFile metrics(path.c_str());
    const int first = metrics.write({module("motor", 1)}, 1, 0);
    // The second write shows both sides of the rule: a file the object has just written may be
    // replaced again, and a refusal that lasts is not reported twice.
    const int second = metrics.write({module("motor", 2)}, 2, 15000);
    set_error_handler(previous);
    if (c.replaced) {
      EXPECT_EQ(0, first);
      EXPECT_EQ(0, second);
      std::string expected;
      appendMetricsText(expected, {module("motor", 2)}, 2);
      // The run's part follows the modules' part in the file, so only the beginning is compared.
      EXPECT_EQ(expected, readFile(path).substr(0, expected.size()));
      EXPECT_TRUE(reported.empty());
      continue;
    }
    EXPECT_EQ(-1, first);
    EXPECT_EQ(-1, second);
    struct stat after;
    ASSERT_EQ(0, lstat(path.c_str(), &after));
    // The same inode and the same mode, which includes the type, mean that the entry was neither
    // replaced nor turned into something else.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(content, readFile(path));
    }
    if (S_ISLNK(after.st_mode)) {
      EXPECT_EQ(logLines, readFile(dir / "target"));
    }
    ASSERT_EQ(1u, reported.size()) << "said once";
    EXPECT_NE(std::string::npos, reported[0].find(path)) << reported[0];
  }
}

TEST(MetricsFileGate, EveryFifteenSecondsFromTheLastWrite) {
  TempDir dir;
  MetricsFile metrics((dir / "m.prom").c_str());
  EXPECT_TRUE(metrics.due(123456)) << "the first write is due at once";
  // An empty list of modules is still a valid write, and its time of 1000 is where the interval
  // starts.
  ASSERT_EQ(0, metrics.write({}, 0, 1000));
  EXPECT_FALSE(metrics.due(1000));
  EXPECT_FALSE(metrics.due(1000 + MetricsFile::IntervalMs - 1));
  EXPECT_TRUE(metrics.due(1000 + MetricsFile::IntervalMs));
  // The write at the stop comes between the beats and starts the count afresh.
  ASSERT_EQ(0, metrics.write({}, 0, 5000));
  // Counted from the write at 5000, the next one is due at 5000 plus the interval, so this moment
  // is 4000 ms too early.
  EXPECT_FALSE(metrics.due(1000 + MetricsFile::IntervalMs));
}

// A null path and an empty one both switch the metrics off. write then returns 0 and not -1, so a
// caller does not take the missing path for a failure.
TEST(MetricsFileGate, WithoutAPathNothingIsEverWritten) {
  for (const char* path : {(const char*)nullptr, ""}) {
    MetricsFile metrics(path);
    EXPECT_FALSE(metrics.enabled());
    EXPECT_FALSE(metrics.due(0));
    EXPECT_EQ(0, metrics.write({module("motor", 1)}, 1, 0));
  }
}

TEST(MetricsFileGate, PathFromTheEnvironment) {
  // Removed first, so that a value from the environment the tests run in cannot decide the result.
  unsetenv("TMS_METRICS_FILE");
  EXPECT_FALSE(MetricsFile::fromEnvironment().enabled());
  setenv("TMS_METRICS_FILE", "/run/tmstest/metrics.prom", 1);
  MetricsFile metrics = MetricsFile::fromEnvironment();
  // The variable goes before the object is looked at: the path must be held by the object, and
  // later tests must not find the variable set.
  unsetenv("TMS_METRICS_FILE");
  EXPECT_TRUE(metrics.enabled());
  EXPECT_EQ("/run/tmstest/metrics.prom", metrics.filePath());
}

}  // namespace
