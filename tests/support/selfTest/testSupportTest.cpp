// The parts of the test support whose faults would let whole-program tests pass or fail for the
// wrong reason: the check that a process waits between rounds (taking a blocked send for a
// pause would let a round's changes split), the night dates of file names and records, and the
// end of a process as a stop sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/nightDate.h"
#include "tests/support/processProbe.h"
#include "tests/support/waiting.h"

namespace {

// A forked child that runs one blocking call and never returns from it; killed and reaped when
// the object goes.
class BlockedChild {
 public:
  explicit BlockedChild(void (*block)()) : pid(fork()) {
    if (pid == 0) {
      block();
      _exit(0);
    }
  }
  ~BlockedChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  BlockedChild(const BlockedChild&) = delete;
  BlockedChild& operator=(const BlockedChild&) = delete;

  // The child sleeps in the kernel: its set-up calls are done and it sits in its last call.
  bool sleeping() const {
    return testSupport::waitFor([&] {
      const std::string stat = testSupport::readFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(')');
      return close != std::string::npos && stat.compare(close, 4, ") S ") == 0;
    });
  }
  // Stopped by SIGSTOP, as a test pauses the program.
  bool stop() const {
    int status = 0;
    return kill(pid, SIGSTOP) == 0 && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
  }

  const pid_t pid;
};

const timespec Long = {100000, 0};

struct Case {
  const char* what;
  void (*block)();
};

// Each case's child, once asleep in its last call, counts as waiting or not, running and
// stopped alike.
void expectEach(const std::vector<Case>& cases, bool waiting) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockedChild child(c.block);
    ASSERT_TRUE(child.sleeping());
    EXPECT_EQ(waiting, testSupport::blockedWaiting(child.pid));
    ASSERT_TRUE(child.stop());
    EXPECT_EQ(waiting, testSupport::blockedWaiting(child.pid));
  }
}

TEST(BlockedWaitingTest, EveryWayOfWaitingForTimeOrEventsCounts) {
  const std::vector<Case> cases = {
      {"nanosleep", [] { nanosleep(&Long, nullptr); }},
      {"clock_nanosleep", [] { clock_nanosleep(CLOCK_MONOTONIC, 0, &Long, nullptr); }},
      {"pause", [] { pause(); }},
      {"poll", [] { poll(nullptr, 0, -1); }},
      {"ppoll", [] { ppoll(nullptr, 0, &Long, nullptr); }},
      {"select",
       [] {
         timeval t = {100000, 0};
         select(0, nullptr, nullptr, nullptr, &t);
       }},
      {"epoll_wait",
       [] {
         epoll_event event;
         epoll_wait(epoll_create1(0), &event, 1, -1);
       }},
      {"read of inotify events",
       [] {
         char events[4096];
         // No watch: nothing that others do on this machine ends the wait.
         const int fd = inotify_init1(0);
         if (read(fd, events, sizeof events) < 0) _exit(1);
       }},
      {"read of a timer",
       [] {
         const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
         const itimerspec later = {{0, 0}, Long};
         timerfd_settime(fd, 0, &later, nullptr);
         uint64_t expired;
         if (read(fd, &expired, sizeof expired) < 0) _exit(1);
       }},
  };
  expectEach(cases, true);
}

// Blocked, but in the middle of work: the program can block like this within a round.
TEST(BlockedWaitingTest, BlockedReadingOrSendingIsWork) {
  const std::vector<Case> cases = {
      {"read of a pipe",
       [] {
         int fds[2];
         char c;
         if (pipe(fds) != 0 || read(fds[0], &c, 1) < 0) _exit(1);
       }},
      {"write to a full pipe",
       [] {
         int fds[2];
         if (pipe2(fds, O_NONBLOCK) != 0) _exit(1);
         const char block[4096] = {};
         while (write(fds[1], block, sizeof block) > 0) {
         }
         fcntl(fds[1], F_SETFL, 0);
         if (write(fds[1], block, sizeof block) < 0) _exit(1);
       }},
      {"send to a full datagram socket, as to a busy syslog daemon",
       [] {
         int fds[2];
         if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) _exit(1);
         const char record[512] = {};
         while (send(fds[0], record, sizeof record, MSG_DONTWAIT) > 0) {
         }
         if (send(fds[0], record, sizeof record, 0) < 0) _exit(1);
       }},
  };
  expectEach(cases, false);
}

TEST(BlockedWaitingTest, RunningCodeIsWork) {
  BlockedChild child([] {
    for (volatile long n = 0;; n = n + 1) {
    }
  });
  for (int sample = 0; sample < 20; ++sample) EXPECT_FALSE(testSupport::blockedWaiting(child.pid));
  ASSERT_TRUE(child.stop());
  EXPECT_FALSE(testSupport::blockedWaiting(child.pid));
}

TEST(ProcessGoneTest, AnEndedChildIsGoneBeforeItIsReaped) {
  BlockedChild child([] { pause(); });
  EXPECT_FALSE(testSupport::processGone(child.pid));
  ASSERT_EQ(0, kill(child.pid, SIGTERM));
  EXPECT_TRUE(testSupport::waitFor([&] { return testSupport::processGone(child.pid); }));
}

TEST(NightDateTest, TheNightStartsAtNoonUtc) {
  struct {
    const char* instant;  // UTC
    const char* night;
  } cases[] = {
      {"2005-07-22 12:00:00", "2005-07-22"}, {"2005-07-23 11:59:59", "2005-07-22"},
      {"2005-07-22 11:59:59", "2005-07-21"}, {"2006-01-01 03:00:00", "2005-12-31"},
      {"2008-03-01 06:00:00", "2008-02-29"},
  };
  for (const auto& c : cases) {
    struct tm broken = {};
    ASSERT_NE(nullptr, strptime(c.instant, "%Y-%m-%d %H:%M:%S", &broken));
    EXPECT_EQ(c.night, testSupport::nightDate(timegm(&broken))) << c.instant;
  }
}

TEST(NightDateTest, AMorningLineIsDatedTheDayAfterTheNight) {
  struct {
    const char* night;
    const char* time;
    const char* date;
  } cases[] = {
      {"2005-07-22", "12:00:00", "22/07/2005"}, {"2005-07-22", "23:59:59", "22/07/2005"},
      {"2005-07-22", "00:00:00", "23/07/2005"}, {"2005-07-22", "11:59:59", "23/07/2005"},
      {"2005-12-31", "03:00:00", "01/01/2006"}, {"2008-02-28", "03:00:00", "29/02/2008"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.date, testSupport::lineDate(c.night, c.time)) << c.night << " " << c.time;
  }
}

}  // namespace
