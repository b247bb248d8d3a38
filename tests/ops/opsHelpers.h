// What the operations tests need beside the whole-program support: running a tool to its end
// with its output in a file, finding tools on PATH, and editing configuration text.  Every
// child is started through testSupport::ChildProcess and stopped by its PID; nothing is ever
// killed by name.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/e2e.h"

namespace ops {

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The packaged central host's port, free in a test's private network namespace.
constexpr int CentralPort = 2514;

// Something accepts TCP connections on port of this namespace's loopback.
inline bool loopbackListening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The packaged central configuration (sourceDir/packaging/rsyslog/tmsTest-central.conf) with
// its file and pipe moved into dir and its listener on loopback, plus what a daemon of its own
// needs: a work directory, and no /dev/log (that one belongs to the local daemon).  Empty when
// the packaged file no longer listens on CentralPort.
inline std::string centralSyslogConfig(const std::string& sourceDir, const std::string& dir) {
  std::string rules = e2e::readFile(sourceDir + "/packaging/rsyslog/tmsTest-central.conf");
  const std::string port = "port=\"" + std::to_string(CentralPort) + "\"";
  if (rules.find(port) == std::string::npos) return std::string();
  rules = replaceAll(rules, "/var/log/tmstest", dir);
  rules = replaceAll(rules, "/run/tmstest", dir);
  rules = replaceAll(rules, port, port + " address=\"127.0.0.1\"");
  return "global(workDirectory=\"" + dir + "/work\")\n" +
         "module(load=\"imuxsock\" SysSock.Use=\"off\")\n" + rules;
}

// An rsyslogd on dir/rsyslog.conf, its own output in dir/rsyslogd.out; stopped by its PID when
// the returned process goes.
inline std::unique_ptr<testSupport::ChildProcess> startSyslogDaemon(const std::string& dir) {
  return std::unique_ptr<testSupport::ChildProcess>(new testSupport::ChildProcess(
      {"rsyslogd", "-n", "-f", dir + "/rsyslog.conf", "-i", dir + "/rsyslogd.pid"},
      testSupport::ChildProcess::Setup::toFiles(dir + "/rsyslogd.out", dir + "/rsyslogd.out")));
}

// A central host's rsyslogd for one test: a directory of its own holding work/, modules/, the
// named pipe central.pipe and the packaged central configuration moved there; the daemon is
// started and stopped by the test, and stopped by its PID when the host goes.
class CentralHost {
 public:
  // Makes dir and what the configuration of sourceDir names in it; gtest failures say what
  // went wrong.
  void create(const std::string& sourceDir, const std::string& dir) {
    dir_ = dir;
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ + "/work").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ + "/modules").c_str(), 0755));
    ASSERT_EQ(0, mkfifo(pipe().c_str(), 0600));
    const std::string config = centralSyslogConfig(sourceDir, dir_);
    ASSERT_FALSE(config.empty()) << "the packaged central configuration listens elsewhere";
    ASSERT_TRUE(e2e::writeFile(dir_ + "/rsyslog.conf", config));
  }

  // Starts the daemon and waits until it accepts connections.
  void start() {
    daemon_ = startSyslogDaemon(dir_);
    ASSERT_TRUE(daemon_->started());
    ASSERT_TRUE(e2e::waitFor([] { return loopbackListening(CentralPort); }))
        << e2e::readFile(dir_ + "/rsyslogd.out");
  }
  void stop() { daemon_.reset(); }

  const std::string& dir() const { return dir_; }
  std::string pipe() const { return dir_ + "/central.pipe"; }
  std::string log() const { return dir_ + "/central.log"; }
  testSupport::ChildProcess& daemon() { return *daemon_; }

 private:
  std::string dir_;
  std::unique_ptr<testSupport::ChildProcess> daemon_;
};

inline bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// True when a program of that name is on PATH.
inline bool haveTool(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && isExecutableFile(dir + "/" + name)) return true;
  }
  return false;
}

struct RunResult {
  int exitStatus;      // -1 when the command could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a command (looked up on PATH) to its end; bounded: it is killed after limitSeconds.
inline RunResult runCommand(const std::vector<std::string>& args, const std::string& outputPath,
                            const std::vector<std::string>& extraEnv = {}, int limitSeconds = 300) {
  testSupport::ChildProcess command(
      args, testSupport::ChildProcess::Setup::toFiles(outputPath, outputPath, extraEnv));
  if (!command.started()) return {-1, "could not start " + args[0]};
  if (!command.waitFor(limitSeconds)) {
    command.stop(0);
    return {-1, e2e::readFile(outputPath) + "\n(killed: did not finish)"};
  }
  return {command.exitStatus(), e2e::readFile(outputPath)};
}

}  // namespace ops
