// The program's reports to those who watch it, as a whole process next to the private daemon:
// the service manager's datagrams on a socket the test binds as NOTIFY_SOCKET, the status lines
// on SIGUSR1 for modules whose paths hold blanks and newlines, the metrics file (promtool's
// verdict, and its counts against the records the daemon received), and the word on lines that
// are no log lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::SyslogOutput;
using e2e::TempDir;

std::string dailyFile(const std::string& module) { return module + "." + e2e::nightDate(); }

// Makes the daily file of module a symbolic link to itself: a file that is there and cannot be
// opened (a loop of links), whoever runs the program.
void makeLoop(const std::string& module) {
  ASSERT_EQ(0, symlink(dailyFile(module).c_str(), dailyFile(module).c_str()));
}

// A datagram socket in the role of the service manager.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path(path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot bind " << path;
    }
  }
  ~NotifySocket() {
    if (fd >= 0) close(fd);
  }

  // Every datagram received so far, in order.
  const std::vector<std::string>& messages() {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) >= 0) messages_.emplace_back(buffer, n);
    return messages_;
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& message : messages())
      if (message.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  bool waitFor(const std::string& prefix, size_t times = 1) {
    return testSupport::waitFor([&] { return count(prefix) >= times; }, 90);
  }

  const std::string path;

 private:
  int fd = -1;
  std::vector<std::string> messages_;
};

// Stops the program as the service manager does and gives its exit status.
int stopProgram(Program& program) {
  kill(program.pid(), SIGTERM);
  return program.waitExit();
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  return lines;
}

// The status value as the status lines quote a value with blanks or newlines.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

TEST(ServiceNotification, ReadyAfterTheOpeningsWatchdogFromTheLoopStatusAndStopping) {
  TempDir dir;
  SyslogOutput syslog;
  const size_t mark = syslog.mark();
  e2e::appendTo(dailyFile(dir / "motor"), "");
  makeLoop(dir / "looped");
  NotifySocket manager(dir / "notify");
  // WATCHDOG_USEC of 2 s: a keep-alive every second.
  Program program({dir / "motor", dir / "absent", dir / "looped"},
                  {"NOTIFY_SOCKET=" + manager.path, "WATCHDOG_USEC=2000000"});

  ASSERT_TRUE(manager.waitFor("READY=1"));
  // Ready only once every module was tried: the start-up lines are all out.
  EXPECT_NE(std::string::npos, program.out().find(dir / "motor valid: 1\n"));
  EXPECT_NE(std::string::npos, program.out().find(dir / "absent valid: 0\n"));
  EXPECT_NE(std::string::npos, program.out().find(dir / "looped valid: 0\n"));
  ASSERT_TRUE(manager.waitFor("STATUS="));
  // A file that is there and cannot be opened is told from a missing one.
  EXPECT_EQ("STATUS=1 module followed, 1 missing, 1 unreadable, 0 records sent",
            manager.messages()[1]);

  e2e::appendTo(dailyFile(dir / "motor"),
                "10:00:00.000 [Info] one\n10:00:01.000 [Info] two\nno log line\n");
  ASSERT_EQ(2u, syslog.waitFor(mark, 2).size());
  // The next status, at most 10 s later, counts the records; the loop kept the watchdog fed.
  ASSERT_TRUE(manager.waitFor("STATUS=", 2));
  EXPECT_GE(manager.count("WATCHDOG=1"), 3u);
  std::string latest;
  for (const std::string& message : manager.messages())
    if (message.compare(0, 7, "STATUS=") == 0) latest = message;
  EXPECT_EQ("STATUS=1 module followed, 1 missing, 1 unreadable, 2 records sent", latest);
  std::cout << "  sample: " << latest << "\n";

  EXPECT_EQ(0, stopProgram(program));
  ASSERT_FALSE(manager.messages().empty());
  EXPECT_EQ("STOPPING=1", manager.messages().back());
  EXPECT_EQ(1u, manager.count("STOPPING=1"));
  EXPECT_EQ(1u, manager.count("READY=1"));
}

TEST(ServiceNotification, NothingWithoutASocketAndNoStatusLinesUnasked) {
  TempDir dir;
  e2e::appendTo(dailyFile(dir / "motor"), "");
  Program program({"-printOnly", dir / "motor"}, {"NOTIFY_SOCKET", "WATCHDOG_USEC=2000000"});
  ASSERT_TRUE(program.waitForOut(dir / "motor valid: 1\n"));
  e2e::appendTo(dailyFile(dir / "motor"), "10:00:00.000 [Info] one\n");
  ASSERT_TRUE(program.waitForOut("10:00:00.000 [Info] one\n"));
  EXPECT_EQ(0, stopProgram(program));
  EXPECT_EQ(std::string::npos, program.out().find("status: "));
  EXPECT_EQ("", program.err());
}

TEST(StatusOnDemand, OneLinePerModuleAndTotalsWithBlanksAndNewlinesQuoted) {
  TempDir dir;
  SyslogOutput syslog;
  const size_t mark = syslog.mark();
  const std::string odd = dir / "cold store\nsouth";  // a module name with a blank and a newline
  e2e::appendTo(dailyFile(odd), "09:00:00.000 [Info] before the start\n");
  makeLoop(dir / "looped");
  Program program({odd, dir / "absent", dir / "looped"}, {});
  ASSERT_TRUE(program.waitForOut(dir / "looped valid: 0\n"));
  e2e::appendTo(dailyFile(odd), "10:00:00.000 [Info] one\nno log line\n10:00:01.000 [Info] two\n");
  ASSERT_EQ(2u, syslog.waitFor(mark, 2).size());

  kill(program.pid(), SIGUSR1);
  ASSERT_TRUE(program.waitForOut("status: modules="));
  const std::vector<std::string> lines = linesStartingWith(program.out(), "status: ");
  ASSERT_EQ(4u, lines.size()) << program.out();
  const std::string size = std::to_string(e2e::fileSize(dailyFile(odd)));
  EXPECT_EQ("status: module=" + quoted("cold store\nsouth") + " state=followed file=" +
                quoted(dailyFile(odd)) + " position=" + size + " size=" + size +
                " lines=3 records=2 unconfirmed=0 dropped=1 cut=0 opens=1 last_record=",
            lines[0].substr(0, lines[0].find("last_record=") + 12));
  EXPECT_NE("-", lines[0].substr(lines[0].find("last_record=") + 12));
  EXPECT_EQ(
      "status: module=absent state=missing file=- position=- size=- lines=0 records=0 "
      "unconfirmed=0 dropped=0 cut=0 opens=0 last_record=-",
      lines[1]);
  EXPECT_EQ(
      "status: module=looped state=unreadable file=- position=- size=- lines=0 records=0 "
      "unconfirmed=0 dropped=0 cut=0 opens=0 last_record=-",
      lines[2]);
  EXPECT_EQ(0u, lines[3].find("status: modules=3 missing=1 unreadable=1 lines=3 records=2 "
                              "unconfirmed=0 dropped=1 cut=0 opens=1 last_record="))
      << lines[3];
  EXPECT_NE(std::string::npos, lines[3].find(" uptime="));
  std::cout << "  sample:\n" << lines[0] << "\n" << lines[1] << "\n" << lines[2] << "\n"
            << lines[3] << "\n";

  // Asked again, it answers again; the program goes on forwarding in between.
  e2e::appendTo(dailyFile(odd), "10:00:02.000 [Info] three\n");
  ASSERT_EQ(3u, syslog.waitFor(mark, 3).size());
  kill(program.pid(), SIGUSR1);
  ASSERT_TRUE(e2e::waitFor(
      [&] { return linesStartingWith(program.out(), "status: modules=").size() == 2; }));
  EXPECT_EQ(0u, linesStartingWith(program.out(), "status: modules=")[1].find(
                    "status: modules=3 missing=1 unreadable=1 lines=4 records=3 unconfirmed=0 "
                    "dropped=1"));
  EXPECT_EQ(0, stopProgram(program));
}

// The metric samples of the file: "name{labels}" -> value.
std::map<std::string, std::string> samples(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.rfind(' ');
    values[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return values;
}

TEST(MetricsAndDroppedLines, CountsMatchTheDaemonAndEachModuleWithDroppedLinesIsNamed) {
  TempDir dir;
  SyslogOutput syslog;
  const size_t mark = syslog.mark();
  const std::string metrics = dir / "tmstest.prom";
  e2e::appendTo(dailyFile(dir / "garbled"), "");
  e2e::appendTo(dailyFile(dir / "mixed"), "");
  makeLoop(dir / "looped");
  Program program({dir / "garbled", dir / "mixed", dir / "absent", dir / "looped"},
                  {"TMS_METRICS_FILE=" + metrics});
  ASSERT_TRUE(program.waitForOut(dir / "looped valid: 0\n"));
  // The first write comes at once.
  ASSERT_TRUE(e2e::waitFor([&] { return access(metrics.c_str(), R_OK) == 0; }));

  // A module that changed its line format: an escape sequence, a long line, a byte that is no
  // UTF-8.  Each write is read whole by one poll.
  const std::string longLine = "\x1b[31m" + std::string(150, 'x');
  e2e::appendTo(dailyFile(dir / "garbled"), longLine + "\nINFO started\nbad \xff byte\n");
  e2e::appendTo(dailyFile(dir / "mixed"),
                "10:00:00.000 [Info] one\n  at frame 1\n10:00:01.000 [Warning] two\n");
  const std::vector<e2e::Record> records = syslog.waitFor(mark, 2);
  ASSERT_EQ(2u, records.size());
  ASSERT_TRUE(program.waitForErr("tmsTest: dropped: module=mixed"));
  ASSERT_TRUE(program.waitForErr("tmsTest: dropped: module=garbled"));
  EXPECT_EQ(0, stopProgram(program));
  // No record changed: both log lines of mixed, nothing of garbled.
  EXPECT_NE(std::string::npos, records[0].text.find(" mixed mixed one"));
  EXPECT_NE(std::string::npos, records[1].text.find(" mixed mixed two"));
  EXPECT_TRUE(syslog.since(mark).size() == 2u);

  // The word: one line per module, after the prefix of every standard error line, the first dropped
  // line cut at 100 bytes and escaped.
  const std::vector<std::string> words = linesStartingWith(program.err(), "tmsTest: dropped: ");
  ASSERT_EQ(2u, words.size()) << program.err();
  const std::string shown = "\\x1b[31m" + std::string(95, 'x');
  EXPECT_EQ("tmsTest: dropped: module=garbled lines=3 first_bytes=155 first=\"" + shown + "\"",
            words[0]);
  EXPECT_EQ("tmsTest: dropped: module=mixed lines=1 first_bytes=12 first=\"  at frame 1\"",
            words[1]);
  std::cout << "  sample: " << words[1] << "\n";

  // The file written at the stop: valid for the collector, and its counts those of the daemon.
  const std::string said = dir / "promtool.out";
  const int status =
      system(("promtool check metrics < '" + metrics + "' > '" + said + "' 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << e2e::readFile(said);
  const std::string text = e2e::readFile(metrics);
  std::map<std::string, std::string> values = samples(text);
  EXPECT_EQ(std::to_string(records.size()), values["tmstest_records_sent_total{module=\"mixed\"}"])
      << text;
  EXPECT_EQ("0", values["tmstest_records_sent_total{module=\"garbled\"}"]);
  EXPECT_EQ("3", values["tmstest_lines_read_total{module=\"mixed\"}"]);
  EXPECT_EQ("1", values["tmstest_lines_dropped_total{module=\"mixed\"}"]);
  EXPECT_EQ("3", values["tmstest_lines_dropped_total{module=\"garbled\"}"]);
  EXPECT_EQ(std::to_string(e2e::fileSize(dailyFile(dir / "garbled"))),
            values["tmstest_read_bytes_total{module=\"garbled\"}"]);
  EXPECT_EQ("1", values["tmstest_files_opened_total{module=\"mixed\"}"]);
  EXPECT_EQ("0", values["tmstest_backlog_bytes{module=\"mixed\"}"]);
  EXPECT_NE("0", values["tmstest_last_record_timestamp_seconds{module=\"mixed\"}"]);
  // Not followed: a missing file, and one that is there and cannot be opened.
  EXPECT_EQ("0", values["tmstest_module_following{module=\"absent\"}"]);
  EXPECT_EQ("0", values["tmstest_module_following{module=\"looped\"}"]);
  EXPECT_EQ("1", values["tmstest_module_following{module=\"mixed\"}"]);
  EXPECT_EQ("0", values["tmstest_module_unreadable{module=\"absent\"}"]);
  EXPECT_EQ("1", values["tmstest_module_unreadable{module=\"looped\"}"]);
  EXPECT_EQ("0", values["tmstest_module_unreadable{module=\"mixed\"}"]);
  std::cout << "  sample metrics file:\n" << text;
}

TEST(LineLimit, ALineCutAtTheLimitIsCounted) {
  TempDir dir;
  SyslogOutput syslog;
  const size_t mark = syslog.mark();
  const std::string metrics = dir / "tmstest.prom";
  e2e::appendTo(dailyFile(dir / "motor"), "");
  Program program({dir / "motor"}, {"TMS_METRICS_FILE=" + metrics});
  ASSERT_TRUE(program.waitForOut(dir / "motor valid: 1\n"));
  e2e::appendTo(dailyFile(dir / "motor"),
                "10:00:00.000 [Info] " + std::string(10000, 'a') + "\n10:00:01.000 [Info] after\n");
  ASSERT_EQ(2u, syslog.waitFor(mark, 2).size());
  EXPECT_EQ(0, stopProgram(program));
  std::map<std::string, std::string> values = samples(e2e::readFile(metrics));
  EXPECT_EQ("1", values["tmstest_lines_cut_total{module=\"motor\"}"]);
  EXPECT_EQ("2", values["tmstest_lines_read_total{module=\"motor\"}"]);
  EXPECT_EQ("2", values["tmstest_records_sent_total{module=\"motor\"}"]);
}

}  // namespace
