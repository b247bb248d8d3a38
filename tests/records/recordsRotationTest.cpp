// tmsRecords -f on the central file while a real rsyslogd writes into it under load (records
// sent with syslog(3) at about 1,500 a second through the local daemon's relay) and the shipped
// logrotate entry rotates it again and again, its command a HUP to that daemon by its PID:
// rsyslogd writes on into the renamed file until it has handled the HUP, and every record must
// be shown once, those late in the renamed file too.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ops/opsHelpers.h"
#include "tests/support/childProcess.h"
#include "tests/support/e2e.h"
#include "tests/support/tempDir.h"

namespace {

const int LinesPerSecond = 1500;
const int Seconds = 14;
const int Rotations = 5;

// The record numbers in the text, with how often each came.
std::map<int, int> numbersIn(const std::string& text) {
  std::map<int, int> numbers;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.rfind(" load ");
    if (at != std::string::npos && line.find("QELLog:") != std::string::npos) {
      ++numbers[std::stoi(line.substr(at + 6))];
    }
  }
  return numbers;
}

void sendAtRate(int total, std::atomic<int>& sent) {
  openlog("tmsTest", 0, LOG_LOCAL3);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int n = 0; n < total; ++n) {
    syslog(LOG_LOCAL3 | LOG_INFO, "QELLog:15/12/2026 12:00:00 Info wt1 ccd ccd load %d", n);
    sent = n + 1;
    if (n % 15 == 14) {  // 15 records every 10 ms
      const long due = static_cast<long>(n + 1) * 1000000000L / LinesPerSecond;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long elapsed = (now.tv_sec - start.tv_sec) * 1000000000L + now.tv_nsec - start.tv_nsec;
      if (due > elapsed) {
        timespec pause{0, due - elapsed};
        nanosleep(&pause, nullptr);
      }
    }
  }
}

TEST(RecordsFollowRotation, EveryRecordOnceAcrossRealRotationsUnderLoad) {
  const char* syslogDir = getenv("TMS_SYSLOG_DIR");
  ASSERT_NE(nullptr, syslogDir) << "run me under scripts/withPrivateSyslog.sh";
  ASSERT_NE(nullptr, getenv("TMS_RSYSLOG_EXTRA_CONF")) << "the local relay rule is missing";
  if (!ops::haveTool("logrotate")) GTEST_SKIP() << "logrotate missing";
  ops::CentralHost central;
  central.create(TMS_SOURCE_DIR, std::string(syslogDir) + "/rotation-under-load");
  central.start();
  const std::string log = central.log();

  // The entry as installed, on the central host's folder, its command aimed at this daemon.
  std::string entry = e2e::readFile(std::string(TMS_SOURCE_DIR) + "/packaging/tmsTest.logrotate");
  ASSERT_NE(std::string::npos, entry.find("/var/log/tmstest/")) << entry;
  entry = ops::replaceAll(entry, "/var/log/tmstest/", central.dir() + "/");
  const size_t command = entry.find("\tpostrotate\n");
  const size_t commandEnd = entry.find("\tendscript", command);
  ASSERT_NE(std::string::npos, commandEnd) << entry;
  entry.replace(command, commandEnd - command,
                "\tpostrotate\n\t\tkill -HUP " + std::to_string(central.daemon().pid()) + "\n");
  if (getgrnam("adm") == nullptr) entry = ops::replaceAll(entry, " root adm", "");
  const std::string conf = central.dir() + "/logrotate.conf";
  ASSERT_TRUE(e2e::writeFile(conf, entry));

  openlog("tmsTest", 0, LOG_LOCAL3);
  syslog(LOG_LOCAL3 | LOG_INFO, "QELLog:15/12/2026 12:00:00 Info wt1 ccd ccd before the load");
  ASSERT_TRUE(e2e::waitFor(
      [&] { return e2e::readFile(log).find("before the load") != std::string::npos; }));
  TempDir scratch("tms-records-rotation");
  testSupport::ChildProcess follower(
      {e2e::requiredEnv("TMS_RECORDS"), "-f", "-n", "0", "-v", "--raw", log},
      testSupport::ChildProcess::Setup::toFiles(scratch / "out", scratch / "err"));
  ASSERT_TRUE(follower.started());
  usleep(300 * 1000);  // it has found the end of the file

  const int total = LinesPerSecond * Seconds;
  std::atomic<int> sent{0};
  std::thread sender(sendAtRate, total, std::ref(sent));
  for (int rotation = 0; rotation < Rotations; ++rotation) {
    // Spread over the load, the last well before its end.
    while (sent < total * (rotation + 1) / (Rotations + 2)) usleep(10 * 1000);
    const ops::RunResult rotated = ops::runCommand(
        {"logrotate", "-f", "-s", scratch / "logrotate.state", conf}, scratch / "logrotate.out");
    EXPECT_EQ(0, rotated.exitStatus) << rotated.output;
  }
  sender.join();

  // Everything the daemon wrote, read back from the files the rotations left, by zcat.
  std::map<int, int> written;
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        const ops::RunResult all = ops::runCommand(
            {"sh", "-c", "zcat -f \"$0\"*", log}, scratch / "written");
        written = numbersIn(all.output);
        return static_cast<int>(written.size()) == total;
      },
      60))
      << written.size() << " of " << total << " written";
  std::map<int, int> shown;
  // The follower reads a renamed file until its writer has let go: give it that long.
  e2e::waitFor(
      [&] {
        shown = numbersIn(e2e::readFile(scratch / "out"));
        return static_cast<int>(shown.size()) == total;
      },
      60);
  follower.signal(SIGTERM);
  ASSERT_TRUE(follower.waitFor(30));
  shown = numbersIn(e2e::readFile(scratch / "out"));
  int missing = 0, twice = 0;
  std::string firstMissing;
  for (int n = 0; n < total; ++n) {
    const auto found = shown.find(n);
    if (found == shown.end()) {
      if (++missing <= 10) firstMissing += " " + std::to_string(n);
    } else if (found->second != 1) {
      ++twice;
    }
  }
  EXPECT_EQ(0, missing) << "never shown:" << firstMissing << "\n" << e2e::readFile(scratch / "err");
  EXPECT_EQ(0, twice);
  EXPECT_EQ(total, static_cast<int>(shown.size()));
  const std::string notes = e2e::readFile(scratch / "err");
  size_t newFiles = 0;
  for (size_t at = notes.find("following the new file"); at != std::string::npos;
       at = notes.find("following the new file", at + 1)) {
    ++newFiles;
  }
  EXPECT_EQ(static_cast<size_t>(Rotations), newFiles) << notes;
}

}  // namespace
