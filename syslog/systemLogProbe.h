// Tells whether a syslog daemon receives on its socket (/dev/log unless told otherwise) right
// now.  syslog(3) drops records without a word while nobody listens, so the forwarding loop asks
// before it sends and leaves new lines in their files until a daemon is back.  It accepts what
// syslog(3) accepts: a daemon bound to a datagram socket, else one listening on a stream socket.
// Owns one datagram socket, never used to send, made when the probe is built: build the probe
// before opening many files, so that it has its socket even when descriptors run short.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class SystemLogProbe {
 public:
  explicit SystemLogProbe(const char* path = "/dev/log")
      : fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    address.sun_family = AF_UNIX;
    const size_t length = strlen(path);
    pathFits = length < sizeof address.sun_path;
    if (pathFits) memcpy(address.sun_path, path, length + 1);
  }
  virtual ~SystemLogProbe() {
    if (fd >= 0) close(fd);
  }
  SystemLogProbe(const SystemLogProbe&) = delete;
  SystemLogProbe& operator=(const SystemLogProbe&) = delete;

  // One connect(2) of the datagram socket, which may be connected again and again; when the
  // socket there is of the stream kind (EPROTOTYPE), one connect of a fresh stream socket,
  // closed at once.  A probe that cannot get a socket cannot tell, and says no: the lines then
  // wait in their files rather than go to a syslog(3) that has no socket either.
  virtual bool listening() {
    if (!pathFits) return false;
    if (fd < 0) fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EPROTOTYPE) return false;
    // Non-blocking, so that a daemon whose backlog is full cannot stall the loop; it still
    // listens, and syslog(3) would get through once it accepts.
    const int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (stream < 0) return false;
    const bool accepted =
        connect(stream, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS;
    close(stream);
    return accepted;
  }

 private:
  int fd;                    // AF_UNIX datagram socket, or -1 while none could be made
  sockaddr_un address = {};  // the daemon's socket path
  bool pathFits;             // the path fits the address; a probe of a longer one says no
};
