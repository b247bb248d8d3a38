// One host of a relay exercise: a process that holds the host's namespaces (its network
// namespace, a mount namespace with a /dev of its own, so that its syslog socket /dev/log is
// nobody else's, and its own host name) for the life of the object.  Programs of the host are
// started inside those namespaces with nsenter, which becomes the program: the PID a
// ChildProcess sees is the program's own, so it can be signalled, SIGKILL included.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/childProcess.h"

namespace relayLab {

class HostShell {
 public:
  // Starts the holder in network namespace `netns` with host name `hostName`; dir is the
  // host's scratch directory (it must exist).
  HostShell(const std::string& netns, const std::string& hostName, const std::string& dir);

  // The namespaces are in place.
  bool ready() const { return ready_; }
  // argv run inside the host's namespaces.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const;
  // A path of the host's own file tree (its /dev, say), as this process can look at it.
  std::string seen(const std::string& path) const;

 private:
  std::unique_ptr<testSupport::ChildProcess> holder_;
  bool ready_ = false;
};

}  // namespace relayLab
