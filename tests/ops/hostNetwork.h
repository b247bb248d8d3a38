// The network of a relay exercise: one or two central hosts and a few workstations, each in a
// network namespace of its own made here with `ip netns`, joined by veth links to a bridge in a
// namespace of its own, as to a switch.  The addresses are private ones that exist only inside
// these namespaces, so no packet ever leaves this machine.  A host's link can be cut and
// restored at the switch's end: the host's own interface stays up and its packets simply
// vanish, as behind a pulled cable, so no connection is closed.  The object owns the namespaces and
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
  HostNetwork(const std::string& tag, int centrals, int workstations, const std::string& logFile);
  ~HostNetwork();
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // Every namespace, link and address is in place.
  bool ready() const { return ready_; }
  const std::string& centralNamespace(int c) const { return centrals_[c]; }
  const std::string& workstationNamespace(int i) const { return workstations_[i]; }
  // Central host c's address as every workstation reaches it (10.231.0.1, 10.231.0.2).
  static std::string centralAddress(int c) { return "10.231.0." + std::to_string(1 + c); }

  // Takes the switch's end of workstation i's link down, or up again.
  bool cutLink(int i) { return setPort(workstationPort(i), "down"); }
  bool restoreLink(int i) { return setPort(workstationPort(i), "up"); }
  // The same for central host c's link.
  bool cutCentralLink(int c) { return setPort(centralPort(c), "down"); }
  bool restoreCentralLink(int c) { return setPort(centralPort(c), "up"); }

 private:
  bool ip(const std::vector<std::string>& args);
  // A host in namespace ns, behind the switch's port, with address/24 on its eth0.
  bool attach(const std::string& ns, const std::string& port, const std::string& address);
  bool setPort(const std::string& port, const char* state);
  static std::string workstationPort(int i) { return "port" + std::to_string(i); }
  static std::string centralPort(int c) { return "central" + std::to_string(c); }

  std::string logFile_;
  std::string switch_;
  std::vector<std::string> centrals_;
  std::vector<std::string> workstations_;
  std::vector<std::string> made_;  // the namespaces made so far, deleted at the end
  bool ready_ = false;
};

}  // namespace relayLab
