// The daemon probe against what may sit at the socket path: a datagram listener, a stream
// listener (both are daemons syslog(3) reaches), a socket file nobody holds, and nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "syslog/systemLogProbe.h"
#include "tests/support/tempDir.h"

namespace {

// A socket of the given type bound at path; a stream socket also listens.
int bindAt(const std::string& path, int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) << path;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(0, listen(fd, 4));
  }
  return fd;
}

TEST(SystemLogProbeTest, SaysYesToWhatSyslogReachesAndNoOtherwise) {
  TempDir dir;
  struct Case {
    const char* what;
    int type;        // socket bound at the path, or 0 for none
    bool keepOpen;   // the binder still holds it
    bool listening;  // what the probe must answer
  };
  const Case cases[] = {
      {"datagram daemon", SOCK_DGRAM, true, true},
      {"stream daemon", SOCK_STREAM, true, true},
      {"datagram socket file left behind", SOCK_DGRAM, false, false},
      {"stream socket file left behind", SOCK_STREAM, false, false},
      {"nothing at the path", 0, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("log" + std::to_string(n++));
    const int bound = c.type != 0 ? bindAt(path, c.type) : -1;
    if (bound >= 0 && !c.keepOpen) close(bound);
    SystemLogProbe probe(path.c_str());
    EXPECT_EQ(c.listening, probe.listening()) << c.what;
    // Asked again, as the loop does each round, it answers the same.
    EXPECT_EQ(c.listening, probe.listening()) << c.what << ", asked again";
    if (bound >= 0 && c.keepOpen) close(bound);
  }
}

TEST(SystemLogProbeTest, FollowsTheDaemonAwayAndBack) {
  TempDir dir;
  const std::string path = dir / "log";
  SystemLogProbe probe(path.c_str());
  EXPECT_FALSE(probe.listening());
  int daemon = bindAt(path, SOCK_DGRAM);
  EXPECT_TRUE(probe.listening());
  close(daemon);
  unlink(path.c_str());
  EXPECT_FALSE(probe.listening());
  // Back, as a stream daemon this time.
  daemon = bindAt(path, SOCK_STREAM);
  EXPECT_TRUE(probe.listening());
  close(daemon);
}

// Made while the process has no descriptor left, the probe has no socket: it cannot tell, so it
// must not claim a daemon that syslog(3), short of a socket too, could not reach.
TEST(SystemLogProbeTest, WithoutASocketOfItsOwnSaysNo) {
  TempDir dir;
  const std::string path = dir / "log";
  const int daemon = bindAt(path, SOCK_DGRAM);
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor below it is taken
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
  bool answer;
  {
    SystemLogProbe probe(path.c_str());
    answer = probe.listening();
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_FALSE(answer);
  // With descriptors again, a probe finds the daemon.
  SystemLogProbe probe(path.c_str());
  EXPECT_TRUE(probe.listening());
  close(daemon);
}

TEST(SystemLogProbeTest, APathTooLongForASocketAddressIsNeverListening) {
  const std::string path = "/tmp/" + std::string(200, 'p');
  SystemLogProbe probe(path.c_str());
  EXPECT_FALSE(probe.listening());
}

}  // namespace
