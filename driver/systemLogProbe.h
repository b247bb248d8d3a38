// Tells whether a syslog daemon receives on /dev/log right now: connecting a datagram socket to
// it succeeds only while a daemon has it bound.  syslog(3) drops records without a word while
// nobody listens, so the forwarding loop asks before it sends and leaves new lines in their
// files until a daemon is back.  Owns one socket, never used to send.
#pragma once

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class SystemLogProbe {
 public:
  SystemLogProbe() : fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~SystemLogProbe() {
    if (fd >= 0) close(fd);
  }
  SystemLogProbe(const SystemLogProbe&) = delete;
  SystemLogProbe& operator=(const SystemLogProbe&) = delete;

  // One connect(2); a datagram socket may be connected again and again.  Without a socket of
  // its own the probe cannot tell, and says yes, as syslog(3) would just send.
  bool listening() {
    if (fd < 0) return true;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    static const char kPath[] = "/dev/log";
    static_assert(sizeof kPath <= sizeof address.sun_path, "path fits the address");
    memcpy(address.sun_path, kPath, sizeof kPath);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

 private:
  int fd;  // AF_UNIX datagram socket, or -1 when none could be made
};
