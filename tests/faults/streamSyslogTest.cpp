// A syslog daemon that listens on a stream socket at /dev/log, as syslog(3) also accepts: the
// program must see it as listening and forward to it.  Inside the harness's private mount
// namespace the test stops the private rsyslogd and takes /dev/log with a stream listener of its
// own, which accepts every connection and keeps what arrives.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/privateSyslog.h"

namespace {

using e2e::Program;
using e2e::TempDir;

// Listens on /dev/log as a stream socket; each connection's bytes are kept in arrival order.
class StreamDaemon {
 public:
  StreamDaemon() {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    EXPECT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, listen(listener, 16));
    thread = std::thread([this] { serve(); });
  }
  ~StreamDaemon() {
    stopping = true;
    thread.join();
    close(listener);
    unlink("/dev/log");
  }

  std::string received() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }

 private:
  void serve() {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    while (!stopping) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = fds.size(); i-- > 1;) {
        if (fds[i].revents == 0) continue;
        char block[4096];
        const ssize_t n = read(fds[i].fd, block, sizeof block);
        if (n > 0) {
          std::lock_guard<std::mutex> lock(mutex);
          bytes.append(block, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<long>(i));
        }
      }
      if (fds[0].revents & POLLIN) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) fds.push_back({client, POLLIN, 0});
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  }

  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::mutex mutex;
  std::string bytes;
};

class StreamSyslogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only inside the harness's private mount namespace is /dev/log ours to take.
    testSupport::PrivateSyslog daemon;
    ASSERT_TRUE(daemon.present());
    ASSERT_EQ(0, daemon.stop());
  }
};

TEST_F(StreamSyslogTest, RecordsReachADaemonOnAStreamSocket) {
  StreamDaemon daemon;
  TempDir dir;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  Program program({dir / "mod"}, {"HOST=ws-stream"});
  ASSERT_TRUE(program.waitForOut(dir / "mod valid: 1\n"));
  e2e::appendTo(file, "12:00:00.000 [Error] over a stream\n12:00:00.000 [Info] and a second\n");
  ASSERT_TRUE(e2e::waitFor([&] {
    return daemon.received().find("QELLog:") != std::string::npos &&
           daemon.received().find(" Info ws-stream mod mod and a second") != std::string::npos;
  })) << "received: "
      << daemon.received() << "\nstandard error: " << program.err();
  const std::string received = daemon.received();
  // Level 3 on local3: priority 155.
  EXPECT_NE(std::string::npos, received.find("<155>")) << received;
  EXPECT_NE(std::string::npos, received.find(" Error ws-stream mod mod over a stream"));
  EXPECT_EQ("", program.err());
}

}  // namespace
