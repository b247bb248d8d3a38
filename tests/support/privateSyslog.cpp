/*
 * Stops and restarts the syslog daemon described by three environment variables, finding it
 * through its pid file and judging it ready by the socket at /dev/log. Both operations refuse to
 * act unless present() holds.
 */
#include "tests/support/privateSyslog.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/processProbe.h"
#include "tests/support/waiting.h"

namespace testSupport {

namespace {

std::string variable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

std::string mountNamespace(const char* pid) {
  char target[128] = "";
  const ssize_t n =
      readlink((std::string("/proc/") + pid + "/ns/mnt").c_str(), target, sizeof target - 1);
  // readlink adds no terminating null, so the length it returns bounds the text.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

}  // namespace

PrivateSyslog::PrivateSyslog()
    : dir_(variable("TMS_SYSLOG_DIR")),
      conf_(variable("TMS_RSYSLOG_CONF")),
      pidFile_(variable("TMS_RSYSLOG_PIDFILE")) {}

bool PrivateSyslog::present() const {
  const std::string own = mountNamespace("self");
  // A mount namespace equal to that of process 1 means that /dev/log is the host's own, so this
  // counts as not present.
  return !dir_.empty() && !conf_.empty() && !pidFile_.empty() && !own.empty() &&
         own != mountNamespace("1");
}

pid_t PrivateSyslog::pid() const {
  const pid_t pid = static_cast<pid_t>(atol(readFile(pidFile_).c_str()));
  // A missing or empty file reads as 0. To kill, 0 or a negative number would name a whole process
  // group, and 1 is init.
  return pid > 1 ? pid : -1;
}

bool PrivateSyslog::listening() {
  struct stat st;
  return stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

int PrivateSyslog::stop() {
  const pid_t daemon = pid();
  if (!present() || daemon < 0 || kill(daemon, SIGTERM) != 0) return -1;
  if (!waitFor([daemon] { return processGone(daemon); })) return -1;
  // A socket file left behind would make listening() true at once in the next start(), before the
  // new daemon is up.
  if (listening() && unlink("/dev/log") != 0) return -1;
  return 0;
}

int PrivateSyslog::start() {
  if (!present()) return -1;
  // With -n the daemon stays in the foreground, so the forked process is the daemon itself.
  ChildProcess daemon({"rsyslogd", "-n", "-f", conf_, "-i", pidFile_});
  if (!daemon.started()) return -1;
  // The daemon outlives this object: the script stops it by its pid file.
  daemon.release();
  return waitFor(listening) ? 0 : -1;
}

}  // namespace testSupport
