// The syslog daemon that scripts/withPrivateSyslog.sh runs next to a test or benchmark, found
// through the variables the script sets.  A test may stop it, start it again (a fresh rsyslogd
// on the same configuration and pid file, which the script stops at its end like the first) or
// restart it.  It acts only inside the script's private mount namespace, where /dev/log is the
// private daemon's, and signals only the PID of the daemon's pid file.
#pragma once

#include <sys/types.h>

#include <string>

namespace testSupport {

class PrivateSyslog {
 public:
  // From TMS_SYSLOG_DIR, TMS_RSYSLOG_CONF and TMS_RSYSLOG_PIDFILE.
  PrivateSyslog();

  // The script's variables are set, and this process runs in a mount namespace of its own.
  bool present() const;
  // Where the daemon files local3: "<dir>/local3.log" (one record a line) and the named pipe
  // "<dir>/local3.pipe"; a second daemon may keep its files there too.
  const std::string& dir() const { return dir_; }
  std::string local3Log() const { return dir_ + "/local3.log"; }

  // The running daemon's PID from its pid file, or -1.
  pid_t pid() const;
  // /dev/log is a socket.
  static bool listening();

  // Stops the daemon and waits until it is gone; a socket it left behind is removed, so that
  // a program finds no syslog daemon at all.  0, or -1 when there was no daemon to stop or it
  // did not end.
  int stop();
  // Starts a daemon and waits until it listens on /dev/log.  0, or -1.
  int start();
  int restart() { return stop() == 0 ? start() : -1; }

 private:
  std::string dir_;
  std::string conf_;
  std::string pidFile_;
};

}  // namespace testSupport
