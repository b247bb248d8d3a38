#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report/serviceNotifier.h"
#include "tests/support/tempDir.h"

namespace {

// A service manager's end: a datagram socket bound in a fresh directory and named by
// NOTIFY_SOCKET.  The notifier sends a datagram before it returns, so whatever was sent is
// waiting when the test looks; nothing waiting means nothing was sent.
class ServiceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    std::string path = dir / "notify";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    if (fd >= 0) close(fd);
  }

  // The next message waiting, or "" when none is.
  std::string received() {
    char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
      return "";
    }
    return std::string(buffer, size_t(n));
  }

  void watchdogFor(const char* usec, pid_t pid) {
    setenv("WATCHDOG_USEC", usec, 1);
    setenv("WATCHDOG_PID", std::to_string(pid).c_str(), 1);
  }

  TempDir dir;
  int fd = -1;
};

TEST_F(ServiceManager, ReadyAndStopping) {
  ServiceNotifier notifier;
  EXPECT_TRUE(notifier.enabled());
  EXPECT_EQ(1, notifier.ready());
  EXPECT_EQ("READY=1", received());
  EXPECT_EQ(1, notifier.stopping());
  EXPECT_EQ("STOPPING=1", received());
  EXPECT_EQ("", received());
}

// Whether to notify is settled at construction: a notifier made without NOTIFY_SOCKET stays
// silent (and makes no system call) even once the variable is there.
TEST_F(ServiceManager, NothingWithoutNotifySocketAtConstruction) {
  unsetenv("NOTIFY_SOCKET");
  watchdogFor("2000000", getpid());
  ServiceNotifier notifier;
  EXPECT_FALSE(notifier.enabled());
  EXPECT_EQ(0, notifier.watchdogIntervalMs());
  setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
  EXPECT_EQ(0, notifier.ready());
  EXPECT_EQ(0, notifier.watchdogIfDue(0));
  EXPECT_EQ(0, notifier.statusIfDue("1 module followed, 0 missing, 0 records sent", 0));
  EXPECT_EQ(0, notifier.stopping());
  EXPECT_EQ("", received());
}

TEST_F(ServiceManager, WatchdogAtHalfTheManagersInterval) {
  watchdogFor("4000000", getpid());
  ServiceNotifier notifier;
  EXPECT_EQ(2000, notifier.watchdogIntervalMs());
  const int64_t start = 777000;
  EXPECT_EQ(1, notifier.watchdogIfDue(start));
  EXPECT_EQ("WATCHDOG=1", received());
  for (int64_t later : {start, start + 1, start + 1999})
    EXPECT_EQ(0, notifier.watchdogIfDue(later)) << later;
  EXPECT_EQ("", received()) << "a quiet round sends nothing";
  EXPECT_EQ(1, notifier.watchdogIfDue(start + 2000));
  EXPECT_EQ("WATCHDOG=1", received());
  EXPECT_EQ(0, notifier.watchdogIfDue(start + 3999));
  EXPECT_EQ(1, notifier.watchdogIfDue(start + 5000));
  EXPECT_EQ("WATCHDOG=1", received());
}

TEST_F(ServiceManager, NoWatchdogUnlessTheManagerWatchesThisProcess) {
  {
    ServiceNotifier unwatched;  // no WATCHDOG_USEC
    EXPECT_EQ(0, unwatched.watchdogIntervalMs());
    EXPECT_EQ(0, unwatched.watchdogIfDue(0));
  }
  {
    watchdogFor("4000000", getpid() + 1);  // meant for another process
    ServiceNotifier other;
    EXPECT_EQ(0, other.watchdogIntervalMs());
    EXPECT_EQ(0, other.watchdogIfDue(0));
  }
  EXPECT_EQ("", received());
}

TEST_F(ServiceManager, StatusAtMostEveryTenSecondsAndOnOneLine) {
  ServiceNotifier notifier;
  EXPECT_EQ(1, notifier.statusIfDue("2 modules followed, 0 missing, 5 records sent", 1000));
  EXPECT_EQ("STATUS=2 modules followed, 0 missing, 5 records sent", received());
  EXPECT_EQ(0, notifier.statusIfDue("2 modules followed, 0 missing, 6 records sent", 1001));
  EXPECT_EQ(0, notifier.statusIfDue("2 modules followed, 0 missing, 7 records sent", 10999));
  EXPECT_EQ("", received());
  EXPECT_EQ(1, notifier.statusIfDue("two\nlines\r", 11000));
  EXPECT_EQ("STATUS=two lines ", received());
}

// Fills the queue of the socket at address up to its limit.  One sender's buffer may run full
// before the queue does: senders are added until a fresh one cannot send a single datagram.
// The senders are returned (to be closed once the queue is no longer needed full).
std::vector<int> fillQueue(const sockaddr_un& address, socklen_t length) {
  std::vector<int> fillers;
  for (bool full = false; !full && fillers.size() < 64;) {
    fillers.push_back(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int queued = 0;
    while (sendto(fillers.back(), "STATUS=x", 8, 0, reinterpret_cast<const sockaddr*>(&address),
                  length) == 8)
      ++queued;
    full = queued == 0;
  }
  return fillers;
}

// A manager that reads nothing: its queue full, each message is dropped at once (the call
// returns instead of waiting for room) and counted; the READY=1 that was dropped goes out with
// the next message once there is room again.
TEST_F(ServiceManager, AFullQueueDropsAndCountsWithoutWaiting) {
  watchdogFor("2000000", getpid());
  ServiceNotifier notifier;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = dir / "notify";
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> fillers = fillQueue(address, sizeof address);
  EXPECT_EQ(-EAGAIN, notifier.ready());
  EXPECT_EQ(-EAGAIN, notifier.watchdogIfDue(0));
  EXPECT_EQ(-EAGAIN, notifier.statusIfDue("1 module followed, 0 missing, 0 records sent", 0));
  EXPECT_EQ(3u, notifier.dropped());
  for (const int filler : fillers) close(filler);
  while (received() == "STATUS=x") {
  }
  EXPECT_EQ(1, notifier.watchdogIfDue(1000));
  EXPECT_EQ("READY=1\nWATCHDOG=1", received());
  EXPECT_EQ(1, notifier.watchdogIfDue(2000));
  EXPECT_EQ("WATCHDOG=1", received()) << "READY=1 goes once";
  EXPECT_EQ(3u, notifier.dropped());
}

// NOTIFY_SOCKET names a path or an abstract name ('@'); anything else (a relative path, a name
// longer than an address holds) tells nobody, and says so.
TEST_F(ServiceManager, PathsAndAbstractNames) {
  const std::string abstractName = "tms-notify-" + std::to_string(getpid());
  const int abstractEnd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(abstractEnd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path + 1, abstractName.data(), abstractName.size());
  ASSERT_EQ(
      0, bind(abstractEnd, reinterpret_cast<sockaddr*>(&address),
              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size())));
  struct Case {
    std::string name;
    bool enabled;
    int receiver;  // where READY=1 arrives, -1: nowhere
  } cases[] = {
      {dir / "notify", true, fd}, {"@" + abstractName, true, abstractEnd},
      {"notify", false, -1},      {"/" + std::string(sizeof address.sun_path, 'x'), false, -1},
      {"@", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("NOTIFY_SOCKET", c.name.c_str(), 1);
    ServiceNotifier notifier;
    EXPECT_EQ(c.enabled, notifier.enabled());
    EXPECT_EQ(c.enabled ? 1 : 0, notifier.ready());
    if (c.receiver < 0) continue;
    char buffer[64];
    const ssize_t n = recv(c.receiver, buffer, sizeof buffer, MSG_DONTWAIT);
    EXPECT_EQ("READY=1", std::string(buffer, n > 0 ? size_t(n) : 0));
  }
  // A socket nobody has bound any more: dropped and counted, not waited for.
  setenv("NOTIFY_SOCKET", (dir / "gone").c_str(), 1);
  ServiceNotifier notifier;
  EXPECT_EQ(-ENOENT, notifier.stopping());
  EXPECT_EQ(1u, notifier.dropped());
  close(abstractEnd);
}

TEST(ServiceStatusText, ModulesFollowedMissingUnreadableRecordsSent) {
  struct Case {
    int followed, missing, unreadable;
    uint64_t records, unconfirmed;
    size_t size;
    const char* text;
  } const cases[] = {
      {3, 1, 0, 1234, 0, 128, "3 modules followed, 1 missing, 1234 records sent"},
      {1, 0, 0, 1, 0, 128, "1 module followed, 0 missing, 1 record sent"},
      // Files that are there and cannot be opened are told apart, when there are any.
      {2, 1, 1, 0, 0, 128, "2 modules followed, 1 missing, 1 unreadable, 0 records sent"},
      {0, 0, 3, 5, 0, 128, "0 modules followed, 0 missing, 3 unreadable, 5 records sent"},
      // So are records sent as the syslog daemon went away.
      {2, 0, 1, 1234, 12, 128,
       "2 modules followed, 0 missing, 1 unreadable, 1234 records sent, 12 unconfirmed"},
      {1, 0, 0, 0, 1, 128, "1 module followed, 0 missing, 0 records sent, 1 unconfirmed"},
      {3, 1, 0, 1234, 0, 12, "3 modules f"},  // cut to the buffer, never past it
      {2, 1, 1, 0, 0, 30, "2 modules followed, 1 missing"},
      {1, 0, 0, 7, 9, 50, "1 module followed, 0 missing, 7 records sent, 9 u"},
  };
  for (const Case& c : cases) {
    char text[128];
    ServiceNotifier::formatStatus(text, c.size, c.followed, c.missing, c.unreadable, c.records,
                                  c.unconfirmed);
    EXPECT_STREQ(c.text, text);
  }
}

}  // namespace
