// tmsRecords as an operator runs it, on what a real rsyslogd wrote: tmsTest (or syslog(3)
// calls from the test) sends records to the local daemon this test runs next to, which relays
// them with the packaged forwarding rule to a central rsyslogd started here with the packaged
// central configuration, and that one writes the central file and pipe through the packaged
// template.  tmsRecords reads them back: every field as written, live across a rotation, each
// filter and form, junk lines between records, several files merged by time.  On files in the
// template's shape: the last records, with and without following, inputs that cannot be read,
// a reader of the output that goes away, and the file read when none is named.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "messages/qelMessage.h"
#include "tests/ops/opsHelpers.h"
#include "tests/support/e2e.h"

namespace {

const char* const Workstation = "wt-records1";
const char* const Module = "ccdcontrol";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A text as a JSON string, for the records of the corpus (quotes, backslashes and valid
// UTF-8 only).
std::string jsonString(const std::string& text) {
  std::string json = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + "\"";
}

std::string jsonRecord(const std::string& isoDate, const char* priority, int number,
                       const std::string& workstation, const std::string& label,
                       const std::string& component, const std::string& text) {
  return "{\"date\":\"" + isoDate + "Z\",\"priority\":\"" + priority +
         "\",\"priorityNumber\":" + std::to_string(number) +
         ",\"workstation\":" + jsonString(workstation) + ",\"label\":" + jsonString(label) +
         ",\"component\":" + jsonString(component) + ",\"text\":" + jsonString(text) + "}";
}

// tmsRecords (TMS_RECORDS) as a child process, its standard output and error in files.
class Reader {
 public:
  explicit Reader(const std::vector<std::string>& args, int in = -1,
                  const std::vector<std::string>& env = {})
      : outPath(files / "out"), errPath(files / "err"), child(argv(args), setup(in, env)) {}

  std::string out() const { return e2e::readFile(outPath); }
  std::string err() const { return e2e::readFile(errPath); }
  bool waitForOut(const std::string& text) const {
    return e2e::waitFor([&] { return out().find(text) != std::string::npos; });
  }
  bool waitForErr(const std::string& text) const {
    return e2e::waitFor([&] { return err().find(text) != std::string::npos; });
  }
  int waitExit(double seconds = 60) { return child.waitFor(seconds) ? child.exitStatus() : -1; }
  void signal(int sig) { child.signal(sig); }
  pid_t pid() const { return child.pid(); }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& args) {
    std::vector<std::string> text{e2e::requiredEnv("TMS_RECORDS")};
    text.insert(text.end(), args.begin(), args.end());
    return text;
  }
  testSupport::ChildProcess::Setup setup(int in, const std::vector<std::string>& env) const {
    testSupport::ChildProcess::Setup how =
        testSupport::ChildProcess::Setup::toFiles(outPath, errPath, env);
    how.in = in;
    return how;
  }

  TempDir files{"tms-records-run"};
  std::string outPath;
  std::string errPath;
  testSupport::ChildProcess child;
};

// Runs tmsRecords to its end.
struct Finished {
  int status;
  std::string out;
  std::string err;
};
Finished runReader(const std::vector<std::string>& args, int in = -1) {
  Reader reader(args, in);
  const int status = reader.waitExit();
  return {status, reader.out(), reader.err()};
}

// A central file's line as the packaged template writes it, the record's time n seconds into
// the night and its text of a length that varies from line to line, so that the lines of a
// file end anywhere in the blocks that tmsRecords reads backwards.
std::string centralLine(int n, const std::string& workstation) {
  char stamp[24];
  snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
  return std::string("2026-12-15T") + stamp + ".000001+00:00 " + workstation +
         " local3.info tmsTest: QELLog:15/12/2026 " + stamp + " Info " + workstation +
         " ccd ccd record " + std::to_string(n) + " " +
         std::string(static_cast<size_t>(n * 7919 % 300), 'x');
}

// Records first..last-1, every 40th of workstation wt3 (the others wt1), with now and then a
// line of the daemon's own.
std::string centralLines(int first, int last) {
  std::string text;
  for (int n = first; n < last; ++n) {
    if (n % 1000 == 999) text += "2026-12-15T00:00:00+00:00 central rsyslogd: -- MARK --\n";
    text += centralLine(n, n % 40 == 0 ? "wt3" : "wt1") + "\n";
  }
  return text;
}

std::vector<std::string> lastOf(const std::vector<std::string>& lines, size_t count) {
  return std::vector<std::string>(lines.end() - static_cast<long>(std::min(count, lines.size())),
                                  lines.end());
}

// The reader's descriptor on path has read it to its end: what is appended now is new to it.
// True while the process has path open.
bool holdsOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 256; ++fd) {
    char target[4096];
    const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

bool readsAtTheEnd(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 3; fd < 64; ++fd) {
    char target[4096];
    const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
    const std::string info =
        e2e::readFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    return info.compare(0, 5, "pos:\t") == 0 && std::stoull(info.substr(5)) == e2e::fileSize(path);
  }
  return false;
}

class RecordsReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* syslogDir = getenv("TMS_SYSLOG_DIR");
    ASSERT_NE(nullptr, syslogDir) << "run me under scripts/withPrivateSyslog.sh";
    ASSERT_NE(nullptr, getenv("TMS_RSYSLOG_EXTRA_CONF")) << "the local relay rule is missing";
    central_.create(TMS_SOURCE_DIR,
                    std::string(syslogDir) + "/records-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  void TearDown() override {
    program_.reset();
    central_.stop();
    closelog();
  }

  // The central file's lines that carry a record.
  size_t centralRecords() const {
    size_t count = 0;
    for (const std::string& line : linesOf(e2e::readFile(central_.log()))) {
      if (line.find("QELLog:") != std::string::npos) ++count;
    }
    return count;
  }
  void waitForCentralRecords(size_t count) {
    ASSERT_TRUE(e2e::waitFor([&] { return centralRecords() >= count; }))
        << centralRecords() << " of " << count << "\n"
        << e2e::readFile(central_.log());
  }

  // One record sent as tmsTest sends it: a syslog(3) call on local3, "QELLog:" and the line.
  static void sendRecord(int level, const std::string& line) {
    openlog("tmsTest", 0, LOG_LOCAL3);
    syslog(LOG_LOCAL3 | level, "QELLog:%s", line.c_str());
  }

  // Starts tmsTest on one module and returns the daily file it opened.
  std::string startProgram() {
    const std::string base = central_.dir() + "/modules/" + Module;
    const time_t now = time(nullptr);
    for (time_t when : {now, now + 600}) e2e::appendTo(base + "." + e2e::nightDate(when), "");
    program_.reset(new e2e::Program({base}, {std::string("HOST=") + Workstation}));
    EXPECT_TRUE(program_->waitForOut(" valid: "));
    const std::string started = program_->out();
    const size_t at = started.rfind("opening: ");
    if (at == std::string::npos) return "";
    return started.substr(at + 9, started.find('\n', at) - at - 9);
  }

  ops::CentralHost central_;
  std::unique_ptr<e2e::Program> program_;
};

// 'DD/MM/YYYY' as 'YYYY-MM-DD'.
std::string isoDate(const std::string& recordDate) {
  return recordDate.substr(6, 4) + "-" + recordDate.substr(3, 2) + "-" + recordDate.substr(0, 2);
}

TEST_F(RecordsReaderTest, EveryFieldWrittenByTmsTestIsReadBackFromTheFileAndThePipe) {
  // The pipe's reader is there before the daemon writes: the daemon writes only while somebody
  // reads, and tmsRecords reads the pipe until the daemon closes it.
  Reader pipeReader({"--json", central_.pipe()});
  central_.start();
  const std::string file = startProgram();
  ASSERT_FALSE(file.empty());
  const std::string night = file.substr(file.size() - 10);

  struct Case {
    std::string line;
    const char* time;
    const char* priority;
    int number;
    std::string text;
  };
  const std::string cutUtf8 = std::string(159, 'a') + "\xC3\xA9";  // 161 bytes
  const std::vector<Case> cases = {
      {"10:00:00.000 [Info] cleaning up tmp", "10:00:00", "Warning", 4, "cleaning up tmp"},
      {"10:00:01.250 [Error] disk  full   on /data", "10:00:01", "Error", 3,
       "disk  full   on /data"},
      {"23:59:59.999 [Heartbeat] 100% done, %s %d kept", "23:59:59", "Heartbeat", 8,
       "100% done, %s %d kept"},
      {"00:00:07.000 [notice] temp\xC3\xA9rature 25 \xC2\xB0" "C \"quoted\" back\\slash",
       "00:00:07", "Notice", 5, "temp\xC3\xA9rature 25 \xC2\xB0" "C \"quoted\" back\\slash"},
      {"01:02:03.004 [Bogus] unknown word", "01:02:03", "Unknown", 9, "unknown word"},
      {"01:00:00.000 [Critical] ", "01:00:00", "Critical", 2, ""},
      {"02:00:00.000 [Alert] trailing blanks kept  ", "02:00:00", "Alert", 1,
       "trailing blanks kept  "},
      {"03:00:00.000 [Debug] " + std::string(200, 'x'), "03:00:00", "Debug", 7,
       std::string(QELMessage::MaxMessageLength, 'x')},
      {"04:00:00.000 [Emergency] " + cutUtf8, "04:00:00", "Emergency", 0, std::string(159, 'a')},
  };
  std::string lines;
  for (const Case& c : cases) lines += c.line + "\n";
  e2e::appendTo(file, lines);
  waitForCentralRecords(cases.size());

  std::vector<std::string> expected;
  std::vector<std::string> expectedRaw;
  for (const Case& c : cases) {
    const std::string date = e2e::lineDate(night, c.time);
    expected.push_back(jsonRecord(isoDate(date) + "T" + c.time, c.priority, c.number, Workstation,
                                  Module, Module, c.text));
    expectedRaw.push_back("QELLog:" + date + " " + c.time + " " + c.priority + " " + Workstation +
                          " " + Module + " " + Module + " " + c.text);
  }
  // The daemon closes the pipe when it stops: the pipe's reader then has all and ends.
  central_.stop();
  ASSERT_EQ(0, pipeReader.waitExit()) << pipeReader.err();
  EXPECT_EQ(expected, linesOf(pipeReader.out()));

  const Finished json = runReader({"--json", central_.log()});
  ASSERT_EQ(0, json.status) << json.err;
  EXPECT_EQ(expected, linesOf(json.out));
  const Finished raw = runReader({"--raw", central_.log()});
  ASSERT_EQ(0, raw.status) << raw.err;
  EXPECT_EQ(expectedRaw, linesOf(raw.out));
  // Standard input is an input like the file.
  const int in = open(central_.log().c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  const Finished fromStdin = runReader({"--json", "-"}, in);
  close(in);
  ASSERT_EQ(0, fromStdin.status) << fromStdin.err;
  EXPECT_EQ(expected, linesOf(fromStdin.out));
}

// A followed central file, rotated as logrotate does it: renamed and the daemon told to open a
// new one (HUP), and later cut in place (copytruncate).  Each record is shown once, in order.
TEST_F(RecordsReaderTest, FollowGoesOnAcrossARenameAndATruncation) {
  central_.start();
  auto line = [](int n) {
    return "22/07/2005 12:00:0" + std::to_string(n) + " Warning wt1 ccd ccd record " +
           std::to_string(n);
  };
  sendRecord(LOG_WARNING, line(1));
  waitForCentralRecords(1);
  Reader follower({"-f", "-v", "--raw", central_.log()});
  ASSERT_TRUE(follower.waitForOut("record 1\n")) << follower.err();

  sendRecord(LOG_WARNING, line(2));
  ASSERT_TRUE(follower.waitForOut("record 2\n")) << follower.err();

  // Renamed: the daemon writes on into the renamed file until it is told to reopen.
  ASSERT_EQ(0, rename(central_.log().c_str(), (central_.log() + ".1").c_str()));
  sendRecord(LOG_WARNING, line(3));
  ASSERT_TRUE(follower.waitForOut("record 3\n")) << follower.err();
  // The daemon takes a HUP in its own time: a record sent before it has closed the renamed
  // file would still go there, and no new file would come.
  central_.daemon().signal(SIGHUP);
  ASSERT_TRUE(e2e::waitFor(
      [&] { return !holdsOpen(central_.daemon().pid(), central_.log() + ".1"); }));
  sendRecord(LOG_WARNING, line(4));
  ASSERT_TRUE(follower.waitForErr("following the new file")) << follower.err();
  ASSERT_TRUE(follower.waitForOut("record 4\n")) << follower.out() << follower.err();

  // Cut in place; the daemon appends at the new end.
  ASSERT_EQ(0, truncate(central_.log().c_str(), 0));
  ASSERT_TRUE(follower.waitForErr("file truncated")) << follower.err();
  sendRecord(LOG_WARNING, line(5));
  ASSERT_TRUE(follower.waitForOut("record 5\n")) << follower.out() << follower.err();

  follower.signal(SIGTERM);
  ASSERT_EQ(0, follower.waitExit()) << follower.err();
  std::vector<std::string> expected;
  for (int n = 1; n <= 5; ++n) expected.push_back("QELLog:" + line(n));
  EXPECT_EQ(expected, linesOf(follower.out()));
  EXPECT_NE(std::string::npos, follower.err().find("5 records read, 5 shown")) << follower.err();
}

// A small table of records, each filter and each form on it.
class RecordsTableTest : public RecordsReaderTest {
 protected:
  void SetUp() override {
    RecordsReaderTest::SetUp();
    central_.start();
    const char* const table[][2] = {
        {"3", "22/07/2005 18:00:00 Error wt1 ccd motor stalled at 12 mm"},
        {"4", "22/07/2005 19:00:00 Warning wt2 ccd shutter cleaning up"},
        {"6", "22/07/2005 20:00:00 Info wt10 dome motor dome closed"},
        {"2", "23/07/2005 01:00:00 Critical ws-east ccd motor 100% over"},
        {"7", "23/07/2005 02:00:00 Heartbeat wt1 ccd motor alive"},
        {"7", "23/07/2005 03:00:00 Bogus wt2 dome shutter \xC3\xA9t\xC3\xA9 \"hot\""},
    };
    for (const auto& row : table) sendRecord(std::stoi(row[0]), row[1]);
    waitForCentralRecords(6);
  }

  // The texts of the records shown, in order.
  std::vector<std::string> texts(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back("--raw");
    args.push_back(central_.log());
    const Finished run = runReader(args);
    EXPECT_EQ(0, run.status) << run.err;
    std::vector<std::string> result;
    for (const std::string& line : linesOf(run.out)) {
      size_t at = line.find(' ', line.find("QELLog:"));  // behind the date
      for (int field = 0; field < 5 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
      result.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return result;
  }
};

TEST_F(RecordsTableTest, EachFilterAloneAndTogether) {
  const std::string stalled = "stalled at 12 mm", cleaning = "cleaning up", closed = "dome closed",
                    over = "100% over", alive = "alive", hot = "\xC3\xA9t\xC3\xA9 \"hot\"";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{}, {stalled, cleaning, closed, over, alive, hot}},
      {{"--priority", "warning"}, {stalled, cleaning, over}},
      {{"--priority", "2"}, {over}},
      // Syslog's names and aliases, and ranges.  Heartbeat and the unknown word were sent to
      // syslog at debug, but rank below Debug: their words say what they are.
      {{"-p", "err"}, {stalled, over}},
      {{"-p", "warn"}, {stalled, cleaning, over}},
      {{"-p", "crit"}, {over}},
      {{"-p", "debug"}, {stalled, cleaning, closed, over}},
      {{"-p", "info..warning"}, {cleaning, closed}},
      {{"-p", "Heartbeat..9"}, {alive, hot}},
      {{"--priority", "crit..crit"}, {over}},
      {{"--workstation", "wt?"}, {stalled, cleaning, alive, hot}},
      {{"--workstation", "wt1*", "--workstation", "ws-*"}, {stalled, closed, over, alive}},
      {{"--label", "dome"}, {closed, hot}},
      {{"--component", "shut*"}, {cleaning, hot}},
      {{"--grep", "clean|100%"}, {cleaning, over}},
      {{"--grep", "CLEAN|Dome"}, {}},
      {{"-i", "--grep", "CLEAN|Dome"}, {cleaning, closed}},
      {{"--ignore-case", "--grep", "ALIVE"}, {alive}},
      {{"--grep", "^\xC3\xA9t\xC3\xA9 \"hot\"$"}, {hot}},
      {{"--since", "2005-07-22T20:00:00"}, {closed, over, alive, hot}},
      {{"--until", "2005-07-22 20:00"}, {stalled, cleaning, closed}},
      {{"--since", "2005-07-23", "--until", "2005-07-23T02:00:00Z"}, {over, alive}},
      {{"--since", "2005-07-22 20:00 UTC"}, {closed, over, alive, hot}},
      // Times counted from now: the records are of 2005, long before any of them.
      {{"--since", "1h"}, {}},
      {{"--since", "2 hours ago"}, {}},
      {{"--since", "yesterday"}, {}},
      {{"--until", "-1d"}, {stalled, cleaning, closed, over, alive, hot}},
      {{"--until", "12:00", "--since", "2005-07-23 02:00"}, {alive, hot}},
      {{"--priority", "warning", "--workstation", "w*", "--label", "ccd", "--component", "motor",
        "--grep", "[0-9]", "--since", "2005-07-22T19:00:00"},
       {over}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, texts(c.options)) << ::testing::PrintToString(c.options);
}

TEST_F(RecordsTableTest, TableJsonAndCounts) {
  const Finished table = runReader({central_.log()});
  ASSERT_EQ(0, table.status) << table.err;
  // Not a terminal: no colour.  A header, and every column as wide as its header or its
  // widest value, all the way down.
  const std::vector<std::string> expectedTable = {
      "TIME (UTC)           PRIORITY   WORKSTATION  LABEL  COMPONENT  TEXT",
      "2005-07-22 18:00:00  Error      wt1          ccd    motor      stalled at 12 mm",
      "2005-07-22 19:00:00  Warning    wt2          ccd    shutter    cleaning up",
      "2005-07-22 20:00:00  Info       wt10         dome   motor      dome closed",
      "2005-07-23 01:00:00  Critical   ws-east      ccd    motor      100% over",
      "2005-07-23 02:00:00  Heartbeat  wt1          ccd    motor      alive",
      "2005-07-23 03:00:00  Unknown    wt2          dome   shutter    \xC3\xA9t\xC3\xA9 \"hot\"",
  };
  EXPECT_EQ(expectedTable, linesOf(table.out));

  const Finished json = runReader({"--json", "--label", "dome", central_.log()});
  ASSERT_EQ(0, json.status) << json.err;
  EXPECT_EQ((std::vector<std::string>{
                jsonRecord("2005-07-22T20:00:00", "Info", 6, "wt10", "dome", "motor", "dome closed"),
                jsonRecord("2005-07-23T03:00:00", "Unknown", 9, "wt2", "dome", "shutter",
                           "\xC3\xA9t\xC3\xA9 \"hot\"")}),
            linesOf(json.out));

  const Finished counts = runReader({"--count", central_.log()});
  ASSERT_EQ(0, counts.status) << counts.err;
  EXPECT_EQ((std::vector<std::string>{
                "WORKSTATION  LABEL  Emergency  Alert  Critical  Error  Warning  Notice  Info  "
                "Debug  Heartbeat  Unknown  Total",
                "ws-east      ccd            0      0         1      0        0       0     0  "
                "    0          0        0      1",
                "wt1          ccd            0      0         0      1        0       0     0  "
                "    0          1        0      2",
                "wt10         dome           0      0         0      0        0       0     1  "
                "    0          0        0      1",
                "wt2          ccd            0      0         0      0        1       0     0  "
                "    0          0        0      1",
                "wt2          dome           0      0         0      0        0       0     0  "
                "    0          0        1      1"}),
            linesOf(counts.out));

  const Finished jsonCounts =
      runReader({"--count", "--json", "--priority", "warning", central_.log()});
  ASSERT_EQ(0, jsonCounts.status) << jsonCounts.err;
  EXPECT_EQ((std::vector<std::string>{
                "{\"workstation\":\"ws-east\",\"label\":\"ccd\",\"counts\":{\"Critical\":1},\"total\":1}",
                "{\"workstation\":\"wt1\",\"label\":\"ccd\",\"counts\":{\"Error\":1},\"total\":1}",
                "{\"workstation\":\"wt2\",\"label\":\"ccd\",\"counts\":{\"Warning\":1},\"total\":1}"}),
            linesOf(jsonCounts.out));
}

// Fields of several bytes a character, of wide characters and of bytes that are no UTF-8, as
// the daemons pass them on: the table counts terminal cells, so every column still lines up,
// and the stray byte is shown as U+FFFD.
TEST_F(RecordsReaderTest, TheTableLinesUpWhateverTheBytes) {
  central_.start();
  const std::string telescope = "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1";  // 3 wide characters
  sendRecord(LOG_ERR, "22/07/2005 12:00:00 Error wt1 k\xC3\xA4mera motor stalled");
  sendRecord(LOG_INFO, "22/07/2005 12:00:01 Info " + telescope + " ccd motor dome closed");
  sendRecord(LOG_WARNING, "22/07/2005 12:00:02 Warning wt2 ccd motor bad \xFF byte");
  waitForCentralRecords(3);
  const Finished table = runReader({central_.log()});
  ASSERT_EQ(0, table.status) << table.err;
  EXPECT_EQ(
      (std::vector<std::string>{
          "TIME (UTC)           PRIORITY   WORKSTATION  LABEL   COMPONENT  TEXT",
          "2005-07-22 12:00:00  Error      wt1          k\xC3\xA4mera  motor      stalled",
          "2005-07-22 12:00:01  Info       " + telescope + "       ccd     motor      dome closed",
          "2005-07-22 12:00:02  Warning    wt2          ccd     motor      bad \xEF\xBF\xBD byte"}),
      linesOf(table.out));
}

// Fields longer than a received message keeps (a workstation of more than 15 bytes above all),
// through the real daemons: the table, JSON, the counts and the filters take them whole, and
// two workstations that differ behind byte 15 stay two.
TEST_F(RecordsReaderTest, LongFieldsComeBackWhole) {
  central_.start();
  const std::string kamera = "k\xC3\xA4mera-of-the-north-dome";                  // 26 bytes
  const std::string telescope = "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1-station";  // 17 bytes
  sendRecord(LOG_ERR, "22/07/2005 12:00:00 Error detector-station-12 " + kamera +
                          " focus-motor-of-the-secondary stalled");
  sendRecord(LOG_INFO, "22/07/2005 12:00:01 Info detector-station-13 ccd motor closed");
  sendRecord(LOG_INFO, "22/07/2005 12:00:02 Info " + telescope + " ccd motor open");
  waitForCentralRecords(3);

  const Finished table = runReader({central_.log()});
  ASSERT_EQ(0, table.status) << table.err;
  EXPECT_EQ((std::vector<std::string>{
                "TIME (UTC)           PRIORITY   WORKSTATION          LABEL                 "
                "COMPONENT             TEXT",
                "2005-07-22 12:00:00  Error      detector-station-12  k\xC3\xA4mera-of-the-north"
                "\xE2\x80\xA6  focus-motor-of-the-\xE2\x80\xA6  stalled",
                "2005-07-22 12:00:01  Info       detector-station-13  ccd                   "
                "motor                 closed",
                "2005-07-22 12:00:02  Info       " + telescope +
                    "       ccd                   "
                    "motor                 open"}),
            linesOf(table.out));

  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"--json", "--workstation", "detector-station-12"},
       {jsonRecord("2005-07-22T12:00:00", "Error", 3, "detector-station-12", kamera,
                   "focus-motor-of-the-secondary", "stalled")}},
      {{"--json", "--workstation", "detector-statio"}, {}},
      {{"--json", "--label", kamera, "--component", "*-secondary"},
       {jsonRecord("2005-07-22T12:00:00", "Error", 3, "detector-station-12", kamera,
                   "focus-motor-of-the-secondary", "stalled")}},
      {{"--json", "--workstation", telescope},
       {jsonRecord("2005-07-22T12:00:02", "Info", 6, telescope, "ccd", "motor", "open")}},
      {{"--count", "--json", "--workstation", "detector-*"},
       {"{\"workstation\":\"detector-station-12\",\"label\":" + jsonString(kamera) +
            ",\"counts\":{\"Error\":1},\"total\":1}",
        "{\"workstation\":\"detector-station-13\",\"label\":\"ccd\",\"counts\":{\"Info\":1},"
        "\"total\":1}"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(central_.log());
    const Finished run = runReader(args);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(c.shown, linesOf(run.out)) << ::testing::PrintToString(c.options);
  }
}

// Who went silent, on the central file the real daemons wrote: a workstation of a long name
// heard just now, one last heard twenty minutes ago, and one expected that never sent; the
// view says who is silent, its exit status tells, and promtool takes its text file.
TEST_F(RecordsReaderTest, WhoWentSilentOnTheCentralFile) {
  central_.start();
  auto stamp = [](time_t when) {
    struct tm t;
    gmtime_r(&when, &t);
    char text[32];
    strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &t);
    return std::string(text);
  };
  const time_t now = time(nullptr);
  sendRecord(LOG_DEBUG, stamp(now - 2) + " Heartbeat detector-station-12 ccd motor alive");
  sendRecord(LOG_ERR, stamp(now - 1200) + " Error wt2 dome shutter stuck");
  waitForCentralRecords(2);
  TempDir dir("tms-records-silent");
  ASSERT_TRUE(e2e::writeFile(dir / "expected", "detector-station-* ccd\nws-east ccd\n"));
  const Finished run = runReader({"--silent", "--json", "--expected", dir / "expected", "--metrics",
                                  dir / "silence.prom", central_.log()});
  EXPECT_EQ(3, run.status) << run.err;
  const std::vector<std::string> rows = linesOf(run.out);
  ASSERT_EQ(3u, rows.size()) << run.out;
  // The silent first, by name: the one never heard, the one quiet for twenty minutes.
  EXPECT_EQ(0u, rows[0].find("{\"workstation\":\"ws-east\",\"label\":\"ccd\",\"lastHeard\":null"));
  EXPECT_EQ(0u, rows[1].find("{\"workstation\":\"wt2\",\"label\":\"dome\""));
  EXPECT_NE(std::string::npos, rows[1].find("\"errors\":1,\"expected\":false,\"silent\":true}"));
  EXPECT_EQ(0u, rows[2].find("{\"workstation\":\"detector-station-12\",\"label\":\"ccd\""));
  EXPECT_NE(std::string::npos, rows[2].find("\"expected\":true,\"silent\":false}"));
  const std::string text = e2e::readFile(dir / "silence.prom");
  EXPECT_NE(std::string::npos,
            text.find("tmstest_last_heartbeat_seconds{workstation=\"detector-station-12\","
                      "label=\"ccd\"} " +
                      std::to_string(now - 2) + "\n"))
      << text;
  const ops::RunResult check = ops::runCommand(
      {"sh", "-c", "promtool check metrics < '" + dir / "silence.prom" + "'"}, dir / "promtool");
  ASSERT_NE(127, check.exitStatus) << "promtool is missing (the test command installs it)";
  EXPECT_EQ(0, check.exitStatus) << check.output << text;
}

// The central file cut into two by alternate lines, the second one's records stamped in
// another order: the merged output is in time order, and equal to that of the whole file
// sorted by time.
TEST_F(RecordsTableTest, SeveralFilesAreMergedByTime) {
  const std::vector<std::string> lines = linesOf(e2e::readFile(central_.log()));
  ASSERT_EQ(6u, lines.size());
  std::string first, second;
  for (size_t i = 0; i < lines.size(); ++i) (i % 2 == 0 ? first : second) += lines[i] + "\n";
  TempDir dir("tms-records-merge");
  ASSERT_TRUE(e2e::writeFile(dir / "a.log", first));
  ASSERT_TRUE(e2e::writeFile(dir / "b.log", second));
  const Finished merged = runReader({"--json", dir / "b.log", dir / "a.log"});
  ASSERT_EQ(0, merged.status) << merged.err;
  const Finished whole = runReader({"--json", central_.log()});
  std::vector<std::string> sorted = linesOf(whole.out);
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, 30) < b.substr(0, 30);  // '{"date":"2005-07-22T18:00:00Z"'
  });
  EXPECT_EQ(sorted, linesOf(merged.out));
}

// Lines that hold no record (the daemon's own, a broken record, binary junk, a line far longer
// than any record) between the central file's lines: the records all come through, and -v says
// what was skipped.
TEST_F(RecordsTableTest, JunkLinesBetweenRecordsAreSkippedAndCounted) {
  const std::vector<std::string> lines = linesOf(e2e::readFile(central_.log()));
  const std::vector<std::string> junk = {
      "2005-07-22T18:00:00+00:00 wt1 syslog.info rsyslogd: [origin software=\"rsyslogd\"] start",
      "",
      "x QELLog:garbage",
      std::string("\x01\xFF\xFE binary \0 junk", sizeof "\x01\xFF\xFE binary \0 junk" - 1),
      "2005-07-22T18:00:00+00:00 wt1 local3.info tmsTest: QELLog:22/07/2005 18:00 Info w l c x",
      std::string(400 * 1024, 'L'),
  };
  std::string mixed;
  for (size_t i = 0; i < lines.size(); ++i) mixed += junk[i % junk.size()] + "\n" + lines[i] + "\n";
  mixed += "unfinished last line";
  TempDir dir("tms-records-junk");
  ASSERT_TRUE(e2e::writeFile(dir / "mixed.log", mixed));
  const Finished clean = runReader({"--json", central_.log()});
  const Finished run = runReader({"--json", "-v", dir / "mixed.log"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(clean.out, run.out);
  EXPECT_EQ(
      "tmsRecords: 6 records read, 6 shown; 7 lines skipped (4 without a record, 2 with a record "
      "that does not parse, 1 too long)\n",
      run.err);
}

// -n against the whole output: a file's last records are found from its end (across the
// blocks it is read in, past a junk line too long to be a record, with a filter that passes
// few), those of standard input and of several files merged are kept as they go by.
TEST(RecordsLastLines, AreTheLastOfWhatIsShownWhole) {
  TempDir dir("tms-records-last");
  std::string text = centralLines(0, 19990) + centralLine(19990, "wt3") +
                     std::string(300 * 1024, 'J') + "\n" + centralLines(19991, 20000);
  ASSERT_TRUE(e2e::writeFile(dir / "whole.log", text));
  ASSERT_TRUE(e2e::writeFile(dir / "unfinished.log", text.substr(0, text.size() - 1)));
  std::string even, odd;
  for (const std::string& line : linesOf(text)) {
    (line.find(" record ") != std::string::npos &&
             std::stoi(line.substr(line.find(" record ") + 8)) % 2 == 0
         ? even
         : odd) += line + "\n";
  }
  ASSERT_TRUE(e2e::writeFile(dir / "even.log", even));
  ASSERT_TRUE(e2e::writeFile(dir / "odd.log", odd));

  struct Inputs {
    const char* name;
    std::vector<std::string> paths;
    bool fromStdin;
  } const inputs[] = {
      {"a file", {dir / "whole.log"}, false},
      {"a file without a last newline", {dir / "unfinished.log"}, false},
      {"two files merged", {dir / "odd.log", dir / "even.log"}, false},
      {"standard input", {"-"}, true},
  };
  const std::vector<std::vector<std::string>> filters = {
      {}, {"--workstation", "wt3"}, {"--grep", "record 199[0-9][0-9] "}};
  for (const Inputs& in : inputs) {
    for (const std::vector<std::string>& filter : filters) {
      std::vector<std::string> args = filter;
      args.push_back("--raw");
      args.insert(args.end(), in.paths.begin(), in.paths.end());
      auto run = [&](const std::vector<std::string>& options) {
        std::vector<std::string> all = options;
        all.insert(all.end(), args.begin(), args.end());
        const int fd = in.fromStdin ? open((dir / "whole.log").c_str(), O_RDONLY) : -1;
        const Finished result = runReader(all, fd);
        if (fd >= 0) close(fd);
        return result;
      };
      const Finished whole = run({});
      ASSERT_EQ(0, whole.status) << whole.err;
      const std::vector<std::string> shown = linesOf(whole.out);
      ASSERT_GE(shown.size(), 20u) << in.name << ::testing::PrintToString(filter);
      for (size_t count : {0, 1, 10, 333, 25000}) {
        const Finished last = run({"-n", std::to_string(count)});
        EXPECT_EQ(0, last.status) << last.err;
        EXPECT_EQ(lastOf(shown, count), linesOf(last.out))
            << in.name << ", last " << count << " of " << ::testing::PrintToString(filter);
      }
    }
  }
  // A file's last records are all that is read of it.
  const Finished counted = runReader({"-n", "5", "-v", "--raw", dir / "whole.log"});
  EXPECT_EQ(0u, counted.err.find("tmsRecords: 5 records read, 5 shown;")) << counted.err;
}

// -f shows the last records (10, or -n's) and then those that another process appends; a last
// line that was not finished when tmsRecords started is a new record once it is.
TEST(RecordsLastLines, FollowShowsTheLastRecordsThenTheNewOnes) {
  struct Case {
    std::vector<std::string> options;
    size_t kept;
    bool unfinished;  // the file ends in the first part of a record
  } const cases[] = {
      {{"-f"}, 10, false},           {{"-f", "-n", "3"}, 3, false},
      {{"-f", "-n", "0"}, 0, false}, {{"--follow", "--lines", "100"}, 50, false},
      {{"-f", "-n", "2"}, 2, true},  {{"-f", "-n", "0"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + (c.unfinished ? ", unfinished" : ""));
    TempDir dir("tms-records-follow");
    const std::string path = dir / "central.log";
    const std::string late = centralLine(50, "wt1");
    std::string text = centralLines(0, 50);
    if (c.unfinished) text += late.substr(0, 40);
    ASSERT_TRUE(e2e::writeFile(path, text));
    std::vector<std::string> args = c.options;
    args.push_back("--raw");
    args.push_back(path);
    Reader follower(args);
    ASSERT_TRUE(e2e::waitFor([&] { return readsAtTheEnd(follower.pid(), path); }))
        << follower.err();

    // Another process appends, one write for each line.
    const std::string next = (c.unfinished ? late.substr(40) : late) + "\n";
    const std::string last = centralLine(51, "wt3") + "\n";
    testSupport::ChildProcess writer(
        {"sh", "-c", "printf %s \"$1\" >>\"$0\" && printf %s \"$2\" >>\"$0\"", path, next, last});
    ASSERT_TRUE(writer.waitFor(60));
    ASSERT_TRUE(follower.waitForOut("record 51 ")) << follower.out() << follower.err();
    follower.signal(SIGTERM);
    ASSERT_EQ(0, follower.waitExit()) << follower.err();

    std::vector<std::string> expected;
    for (const std::string& line : lastOf(linesOf(centralLines(0, 50)), c.kept)) {
      expected.push_back(line.substr(line.find("QELLog:")));
    }
    for (int n : {50, 51}) {
      const std::string line = centralLine(n, n == 51 ? "wt3" : "wt1");
      expected.push_back(line.substr(line.find("QELLog:")));
    }
    EXPECT_EQ(expected, linesOf(follower.out()));
  }
}

// An input that cannot be opened, a directory among them, is said; the others are read all
// the same, and the exit status says that something was missing.
TEST(RecordsReaderInputs, ThoseThatCannotBeOpenedAreSaidAndTheOthersRead) {
  TempDir dir("tms-records-inputs");
  ASSERT_TRUE(e2e::writeFile(dir / "a.log", centralLines(0, 6)));
  ASSERT_TRUE(e2e::writeFile(dir / "b.log", centralLines(6, 9)));
  ASSERT_EQ(0, mkdir((dir / "folder").c_str(), 0755));
  ASSERT_EQ(0, symlink("loop", (dir / "loop").c_str()));
  const std::string missing = "cannot open " + dir / "missing.log" + ": No such file or directory";
  const std::string folder = "cannot open " + dir / "folder" + ": Is a directory";
  const std::string loop = "cannot open " + dir / "loop" + ": Too many levels of symbolic links";
  auto texts = [](int first, int last) {
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(centralLines(first, last))) {
      lines.push_back(line.substr(line.find("QELLog:")));
    }
    return lines;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;
    std::vector<std::string> shown;
  } const cases[] = {
      {{dir / "a.log", dir / "missing.log", dir / "folder", dir / "b.log"},
       {missing, folder},
       texts(0, 9)},
      {{dir / "folder"}, {folder}, {}},
      {{"-n", "2", dir / "loop", dir / "a.log", dir / "folder"}, {loop, folder}, texts(4, 6)},
      {{"-f", dir / "folder", dir / "b.log"}, {folder}, texts(6, 9)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--raw");
    Reader reader(args);
    if (c.args[0] == "-f") {
      ASSERT_TRUE(reader.waitForOut("record 8 ")) << reader.err();
      reader.signal(SIGTERM);
    }
    EXPECT_EQ(2, reader.waitExit()) << ::testing::PrintToString(c.args) << reader.err();
    for (const std::string& said : c.said) {
      EXPECT_NE(std::string::npos, reader.err().find("tmsRecords: " + said + "\n")) << reader.err();
    }
    EXPECT_EQ(c.said.size(), linesOf(reader.err()).size()) << reader.err();
    EXPECT_EQ(c.shown, linesOf(reader.out())) << ::testing::PrintToString(c.args);
  }
}

// The reader of the output goes away (head has its line): tmsRecords ends, with SIGPIPE as the
// system leaves it and ignored as under systemd, while reading a long file and while
// following one with nothing to write.  Ignored, it ends without an error.
TEST(RecordsReaderOutput, EndsWhenItsReaderGoes) {
  TempDir dir("tms-records-head");
  ASSERT_TRUE(e2e::writeFile(dir / "central.log", centralLines(0, 20000)));  // ~4 MB shown
  const std::string program = e2e::requiredEnv("TMS_RECORDS");
  struct Case {
    std::vector<std::string> options;
    bool ignored;
  } const cases[] = {{{}, false}, {{}, true}, {{"-f"}, false}, {{"-f"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + (c.ignored ? " with SIGPIPE ignored" : ""));
    int pipe[2];
    ASSERT_EQ(0, pipe2(pipe, O_CLOEXEC));
    std::vector<std::string> args{program};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--raw");
    args.push_back(dir / "central.log");
    testSupport::ChildProcess::Setup toPipe;
    toPipe.out = pipe[1];
    // A child starts with the dispositions of its parent's ignored signals.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = c.ignored ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &ignore, &before);
    testSupport::ChildProcess reader(args, toPipe);
    sigaction(SIGPIPE, &before, nullptr);
    testSupport::ChildProcess::Setup fromPipe;
    fromPipe.in = pipe[0];
    fromPipe.outFile = dir / "head.out";
    testSupport::ChildProcess head({"head", "-n", "1"}, fromPipe);
    close(pipe[0]);
    close(pipe[1]);

    ASSERT_TRUE(head.waitFor(60));
    EXPECT_EQ(0u, e2e::readFile(dir / "head.out").find("QELLog:15/12/2026 "))
        << e2e::readFile(dir / "head.out");
    ASSERT_TRUE(reader.waitFor(20)) << "still running while nobody reads its output";
    if (c.ignored) {
      EXPECT_EQ(0, reader.exitStatus());
    }
  }
}

// /var/log as a fresh tmpfs with /var/log/tmstest in it, in a mount namespace that this test
// process makes for itself, so that nothing outside it ever sees the files; unmounted when the
// object goes.
struct PrivateVarLog {
  bool mounted = false;
  void enter() {
    ASSERT_EQ(0, unshare(CLONE_NEWNS)) << strerror(errno);
    ASSERT_EQ(0, mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) << strerror(errno);
    ASSERT_EQ(0, mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755")) << strerror(errno);
    mounted = true;
    ASSERT_EQ(0, mkdir("/var/log/tmstest", 0755));
  }
  ~PrivateVarLog() {
    if (mounted) umount2("/var/log", MNT_DETACH);
  }
};

// With no input named, the file the shipped rsyslog snippets write: the central host's where
// it exists, else the local one.  /var/log is a fresh tmpfs in a mount namespace that this test
// process makes for itself, so that nothing outside it ever sees the files.
TEST(RecordsReaderInputs, WithoutAFileTheCentralOneElseTheLocalOne) {
  PrivateVarLog varLog;
  ASSERT_NO_FATAL_FAILURE(varLog.enter());

  Finished none = runReader({"--raw"});
  EXPECT_EQ(2, none.status);
  EXPECT_EQ("tmsRecords: cannot open /var/log/tmstest/local3.log: No such file or directory\n",
            none.err);
  ASSERT_TRUE(e2e::writeFile("/var/log/tmstest/local3.log", centralLine(1, "local") + "\n"));
  Finished local = runReader({"--raw"});
  EXPECT_EQ(0, local.status) << local.err;
  EXPECT_NE(std::string::npos, local.out.find("Info local ccd ccd record 1 ")) << local.out;
  ASSERT_TRUE(e2e::writeFile("/var/log/tmstest/central.log",
                             centralLine(2, "wt1") + "\n" + centralLine(3, "wt2") + "\n"));
  Finished central = runReader({"-n", "1", "--raw"});
  EXPECT_EQ(0, central.status) << central.err;
  EXPECT_EQ(1u, linesOf(central.out).size()) << central.out;
  EXPECT_NE(std::string::npos, central.out.find("Info wt2 ccd ccd record 3 ")) << central.out;
  // --help names both.
  const Finished help = runReader({"--help"});
  EXPECT_NE(std::string::npos, help.out.find("/var/log/tmstest/central.log")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("/var/log/tmstest/local3.log")) << help.out;
}

// A user outside group adm, who cannot read the records' files that the shipped snippets make
// (0640, group adm), is told in the message itself what to do; a file elsewhere gets the plain
// message.  /var/log is a private tmpfs, as above.
TEST(RecordsReaderInputs, PermissionDeniedSaysWhichGroupReadsTheRecords) {
  PrivateVarLog varLog;
  ASSERT_NO_FATAL_FAILURE(varLog.enter());
  TempDir dir("tms-records-denied");
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  for (const std::string& path : {std::string("/var/log/tmstest/local3.log"), dir / "other.log"}) {
    ASSERT_TRUE(e2e::writeFile(path, centralLine(1, "wt1") + "\n"));
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
  }
  const std::string hint =
      " (the records are readable by group adm: ask to be added to it, or use sudo)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{}, "tmsRecords: cannot open /var/log/tmstest/local3.log: Permission denied" + hint},
      {{"/var/log/tmstest/local3.log"},
       "tmsRecords: cannot open /var/log/tmstest/local3.log: Permission denied" + hint},
      {{dir / "other.log"},
       "tmsRecords: cannot open " + dir / "other.log" + ": Permission denied\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"setpriv",
                                  "--reuid=nobody",
                                  "--regid=nogroup",
                                  "--clear-groups",
                                  e2e::requiredEnv("TMS_RECORDS"),
                                  "--raw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testSupport::ChildProcess reader(
        args, testSupport::ChildProcess::Setup::toFiles(dir / "out", dir / "err"));
    ASSERT_TRUE(reader.waitFor(60));
    EXPECT_EQ(2, reader.exitStatus()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(c.err, e2e::readFile(dir / "err"));
    EXPECT_EQ("", e2e::readFile(dir / "out"));
  }
}

// While following, the table's widths are decided by the records there were before the first
// wait, which are shown then; a later value that is wider is cut.
TEST(RecordsReaderFollow, TheTableIsShownBeforeTheFirstWaitAndKeepsItsWidths) {
  TempDir dir("tms-records-follow-table");
  const std::string log = dir / "local3.log";
  e2e::appendTo(log, "x tmsTest: QELLog:22/07/2005 12:00:00 Error wt1 ccd motor stalled\n");
  Reader follower({"-f", log});
  ASSERT_TRUE(follower.waitForOut("stalled\n")) << follower.out() << follower.err();
  e2e::appendTo(log,
                "x tmsTest: QELLog:22/07/2005 12:00:01 Info wt1 averyverylonglabel motor later\n");
  ASSERT_TRUE(follower.waitForOut("later\n")) << follower.out() << follower.err();
  follower.signal(SIGTERM);
  ASSERT_EQ(0, follower.waitExit()) << follower.err();
  EXPECT_EQ((std::vector<std::string>{
                "TIME (UTC)           PRIORITY   WORKSTATION  LABEL  COMPONENT  TEXT",
                "2005-07-22 12:00:00  Error      wt1          ccd    motor      stalled",
                "2005-07-22 12:00:01  Info       wt1          aver\xE2\x80\xA6  motor      later"}),
            linesOf(follower.out()));
}

TEST(RecordsReaderUsage, ExitStatusAndMessages) {
  TempDir dir("tms-records-usage");
  ASSERT_TRUE(e2e::writeFile(dir / "empty.log", ""));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {{dir / "empty.log"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-n", "3", dir / "empty.log"}, 0, ""},
      {{"-n", "x", dir / "empty.log"}, 1, "-n/--lines needs a number of records, not 'x'"},
      {{"--lines=-1", dir / "empty.log"}, 1, "-n/--lines needs a number of records, not '-1'"},
      {{"-n", "99999999999999999999999", dir / "empty.log"}, 1, "-n/--lines needs a number"},
      {{dir / "empty.log", "-n"}, 1, "option -n needs a value"},
      {{"--json", "--raw", dir / "empty.log"}, 1, "--json and --raw"},
      {{"--priority", "loud", dir / "empty.log"}, 1, "unknown priority 'loud'"},
      {{"--since", "yesterday", dir / "empty.log"}, 0, ""},
      {{"--since", "last week", dir / "empty.log"}, 1, "cannot read the time 'last week'"},
      {{"--since", "2005-02-30", dir / "empty.log"}, 1, "no such date or time of day '2005-02-30'"},
      {{"--until", "2005-13-01 10:00", dir / "empty.log"}, 1, "no such date or time of day"},
      {{"--until", "25:00", dir / "empty.log"}, 1, "no such date or time of day '25:00'"},
      {{"--since", "yesterday 12:60", dir / "empty.log"}, 1, "no such date or time of day"},
      {{"-p", "err..loud", dir / "empty.log"}, 1, "unknown priority 'err..loud'"},
      {{"-p", "10", dir / "empty.log"}, 1, "unknown priority '10'"},
      {{"-p", "warn..err", "-i", dir / "empty.log"}, 0, ""},
      {{"--grep", "(open", dir / "empty.log"}, 1, "--grep '(open'"},
      {{"--bogus", dir / "empty.log"}, 1, "unknown option --bogus"},
      {{dir / "missing.log"}, 2, "cannot open " + dir / "missing.log" + ": No such file"},
      {{dir.path()}, 2, "cannot open " + dir.path() + ": Is a directory"},
      {{dir / "empty.log", dir / "missing.log"}, 2, "cannot open"},
      {{"-f", dir / "missing.log"}, 2, "cannot open"},
  };
  for (const Case& c : cases) {
    const Finished run = runReader(c.args);
    EXPECT_EQ(c.status, run.status) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
    if (c.status == 0) {
      EXPECT_EQ("", run.err);
    }
  }
}

}  // namespace
