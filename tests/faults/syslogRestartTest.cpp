// The syslog daemon stops for two seconds and comes back while a module keeps writing.  The
// program must keep running and deliver again once the daemon is back; what the system log
// path loses in the gap is measured and reported (syslog(3) tells the sender nothing, so the
// program asks the daemon's socket itself before it sends).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "tests/support/e2e.h"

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

}  // namespace
