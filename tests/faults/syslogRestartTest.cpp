// The syslog daemon stops for two seconds and comes back while a module keeps writing.  The
// program must keep running and deliver again once the daemon is back; what the system log
// path loses in the gap is measured and reported (syslog(3) tells the sender nothing, so the
// program asks the daemon's socket itself before it sends, and after).  A daemon killed while
// the program is blocked sending to it: those records are counted as unconfirmed, not sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/processProbe.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

// A module that appends one numbered line every 10 ms through a descriptor it keeps open.
class SteadyWriter {
 public:
  explicit SteadyWriter(const std::string& path)
      : file(path) {
    thread = std::thread([this] {
      while (!stopping) {
        std::string line = "12:00:00.000 [Info] line " + std::to_string(written + 1) + "\n";
        if (file.append(line)) ++written;
        usleep(10 * 1000);
      }
    });
  }
  ~SteadyWriter() { stop(); }
  void stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }
  int count() const { return written; }
  void append(const std::string& text) {
    ASSERT_TRUE(file.append(text));
  }

 private:
  testSupport::ModuleWriter file;
  std::atomic<bool> stopping{false};
  std::atomic<int> written{0};
  std::thread thread;
};

// The number of each 'line N' record, in arrival order.
std::vector<int> lineNumbers(const std::vector<Record>& records) {
  std::vector<int> numbers;
  for (const Record& r : records) {
    size_t at = r.text.rfind(" line ");
    if (at != std::string::npos) numbers.push_back(std::stoi(r.text.substr(at + 6)));
  }
  return numbers;
}

TEST(SyslogRestartTest, KeepsRunningAndDeliversAgainAfterTheDaemonReturns) {
  TempDir dir;
  SyslogOutput syslog;
  const std::string file = dir / ("steady." + e2e::nightDate());
  e2e::appendTo(file, "");
  const size_t mark = syslog.mark();
  Program program({dir / "steady"}, {"HOST=wsfault"});
  ASSERT_TRUE(program.waitForOut("steady valid: 1"));

  SteadyWriter writer(file);
  ASSERT_TRUE(e2e::waitFor([&] { return lineNumbers(syslog.since(mark)).size() >= 20; }))
      << "nothing delivered before the daemon stopped";

  e2e::PrivateSyslog daemon;
  ASSERT_TRUE(daemon.present()) << "run this test under scripts/withPrivateSyslog.sh";
  ASSERT_EQ(0, daemon.stop()) << "the daemon did not stop";
  const int writtenWhenDown = writer.count();
  sleep(2);

  const int writtenBeforeUp = writer.count();
  ASSERT_EQ(0, daemon.start()) << "the new daemon did not open /dev/log";
  const int writtenWhenUp = writer.count();

  sleep(2);
  writer.stop();
  const int written = writer.count();
  writer.append("12:00:01.000 [Notice] the last line\n");
  ASSERT_TRUE(syslog.waitForText(mark, "the last line"))
      << "nothing delivered after the daemon came back";

  std::vector<int> numbers = lineNumbers(syslog.since(mark));
  std::set<int> received(numbers.begin(), numbers.end());
  EXPECT_EQ(received.size(), numbers.size()) << "a line was delivered twice";
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "lines out of order";
  // Every line written once the daemon listened again arrives.
  for (int n = writtenWhenUp + 1; n <= written; ++n) {
    EXPECT_TRUE(received.count(n)) << "line " << n << " written after the daemon returned is lost";
  }
  int lost = 0;
  for (int n = 1; n <= written; ++n) lost += received.count(n) == 0;
  std::printf(
      "syslog daemon stopped for 2 s: %d lines written, %d while it was down (lines %d..%d), "
      "%d records lost\n",
      written, writtenBeforeUp - writtenWhenDown, writtenWhenDown + 1, writtenBeforeUp, lost);
  RecordProperty("linesWritten", written);
  RecordProperty("recordsLost", lost);
  // The program asks for the daemon before it sends and leaves the lines in their file while
  // it is away: only a round that straddles the stop itself can lose what it sent, never the
  // whole gap.
  EXPECT_LT(lost, (writtenBeforeUp - writtenWhenDown) / 2);
  // The program itself went on: it delivered the last line.
  EXPECT_EQ(std::string::npos, program.err().find("terminate")) << program.err();
}

// True while the process is inside a send to a socket (syslog(3)'s, say), blocked there or not.
bool inSend(pid_t pid) {
  const std::string call = e2e::readFile("/proc/" + std::to_string(pid) + "/syscall");
  return !call.empty() && std::atol(call.c_str()) == SYS_sendto;
}

// The value of key in a status line, e.g. "unconfirmed" in '... unconfirmed=12 ...'; -1 when
// it is not there.
long statusField(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + key.size() + 2);
}

// The module's status line, asked for with SIGUSR1.
std::string moduleStatus(Program& program, const std::string& module) {
  const size_t asked = e2e::occurrences(program.out(), "status: modules=");
  kill(program.pid(), SIGUSR1);
  EXPECT_TRUE(
      e2e::waitFor([&] { return e2e::occurrences(program.out(), "status: modules=") > asked; }));
  const std::string out = program.out();
  const size_t at = out.rfind("status: module=" + module + " ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The daemon is stopped (SIGSTOP) while a burst is sent: its socket's queue fills and the
// program blocks in syslog(3)'s send.  Then the daemon is killed.  The records of that poll
// cannot have been passed on: they are counted as unconfirmed and said, never counted as sent,
// and nothing more is sent until a new daemon listens; then the lines after them arrive, once
// each.  (Records of an earlier poll that the stopped daemon held in its queue, unread, would be
// lost with it and yet counted as sent: the daemon listened after them, and nothing tells the
// sender that it never read them.  Here the queue fills within the first poll.)
TEST(SyslogRestartTest, RecordsSentAsTheDaemonIsKilledAreUnconfirmedNotSent) {
  TempDir dir;
  SyslogOutput syslog;
  e2e::PrivateSyslog daemon;
  ASSERT_TRUE(daemon.present()) << "run this test under scripts/withPrivateSyslog.sh";
  const std::string file = dir / ("burst." + e2e::nightDate());
  e2e::appendTo(file, "");
  Program program({dir / "burst"}, {"HOST=wsgone"});
  ASSERT_TRUE(program.waitForOut("burst valid: 1"));

  const pid_t stopped = daemon.pid();
  ASSERT_GT(stopped, 1);
  ASSERT_EQ(0, kill(stopped, SIGSTOP));
  const int burst = 5000;
  std::string text;
  for (int n = 1; n <= burst; ++n) text += "12:00:00.000 [Info] line " + std::to_string(n) + "\n";
  e2e::appendTo(file, text);
  // Blocked in a send for a while: the queue is full.
  ASSERT_TRUE(e2e::waitFor([&] {
    if (!inSend(program.pid())) return false;
    usleep(200 * 1000);
    return inSend(program.pid());
  })) << "the program never blocked sending to the stopped daemon";
  ASSERT_EQ(0, kill(stopped, SIGKILL));
  ASSERT_TRUE(e2e::waitFor([&] { return testSupport::processGone(stopped); }));
  // What a killed daemon leaves: its socket file, and its pid file, which would keep a new one
  // from starting while the old one waits to be reaped.
  ASSERT_EQ(0, unlink("/dev/log"));
  ASSERT_EQ(0, unlink(e2e::requiredEnv("TMS_RSYSLOG_PIDFILE").c_str()));

  const std::regex warning(
      "tmsTest: warning: the syslog daemon went away while ([0-9]+) records of burst were sent; "
      "they may be lost; new lines wait in their files until a daemon listens\n");
  std::smatch said;
  ASSERT_TRUE(e2e::waitFor([&] {
    const std::string err = program.err();
    return std::regex_search(err, said, warning);
  })) << program.err();
  const long unconfirmed = std::stol(said[1].str());
  const std::string whileAway = moduleStatus(program, "burst");
  const long sentBefore = statusField(whileAway, "records");
  EXPECT_GT(unconfirmed, 0);
  EXPECT_EQ(unconfirmed, statusField(whileAway, "unconfirmed")) << whileAway;
  EXPECT_LT(sentBefore + unconfirmed, burst) << whileAway;

  const size_t mark = syslog.mark();
  ASSERT_EQ(0, daemon.start()) << "the new daemon did not open /dev/log";
  e2e::appendTo(file, "12:00:01.000 [Notice] the last line\n");
  ASSERT_TRUE(syslog.waitForText(mark, "the last line")) << program.err();
  std::vector<int> numbers = lineNumbers(syslog.since(mark));
  std::set<int> received(numbers.begin(), numbers.end());
  EXPECT_EQ(received.size(), numbers.size()) << "a line was delivered twice";
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "lines out of order";
  ASSERT_FALSE(numbers.empty());
  // The new daemon gets every line behind the unconfirmed ones, and none before: those counted
  // as sent, then those that were not, then these.
  EXPECT_EQ(sentBefore + unconfirmed + 1, numbers.front());
  EXPECT_EQ(static_cast<size_t>(burst - sentBefore - unconfirmed), numbers.size());
  const std::string after = moduleStatus(program, "burst");
  EXPECT_EQ(unconfirmed, statusField(after, "unconfirmed")) << after;
  EXPECT_EQ(sentBefore + static_cast<long>(numbers.size()) + 1, statusField(after, "records"))
      << after;
  std::printf(
      "daemon stopped, then killed while the program was blocked sending to it: %ld records "
      "counted as sent before, %ld unconfirmed, %zu lines after them delivered to the new "
      "daemon\n",
      sentBefore, unconfirmed, numbers.size());
}

}  // namespace
