// The network of a relay exercise: one central host and a few workstations, each in a network
// namespace of its own made here with `ip netns`, joined by veth links to a bridge on the
// central host.  The addresses are private ones that exist only inside these namespaces, so no
// packet ever leaves this machine.  A workstation's link can be cut and restored at the
// central host's end: the workstation's own interface stays up and its packets simply vanish,
// as behind a pulled cable, so no connection is closed.  The object owns the namespaces and
// deletes them when it goes; the processes inside belong to whoever started them and must be
// gone by then.
#pragma once

#include <string>
#include <vector>

namespace relayLab {

class HostNetwork {
 public:
  // tag makes the namespace names unique on this machine; the output of every `ip` command
  // is appended to logFile.
  HostNetwork(const std::string& tag, int workstations, const std::string& logFile);
  ~HostNetwork();
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // Every namespace, link and address is in place.
  bool ready() const { return ready_; }
  const std::string& centralNamespace() const { return central_; }
  const std::string& workstationNamespace(int i) const { return workstations_[i]; }
  // The central host's address as every workstation reaches it.
  static std::string centralAddress() { return "10.231.0.1"; }

  // Takes the central host's end of workstation i's link down, or up again.
  bool cutLink(int i);
  bool restoreLink(int i);

 private:
  bool ip(const std::vector<std::string>& args);
  static std::string port(int i) { return "port" + std::to_string(i); }

  std::string logFile_;
  std::string central_;
  std::vector<std::string> workstations_;
  std::vector<std::string> made_;  // the namespaces made so far, deleted at the end
  bool ready_ = false;
};

}  // namespace relayLab
