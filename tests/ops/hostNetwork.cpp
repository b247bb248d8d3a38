/*
 * Builds the network by running one `ip` command after another and gives up at the first that
 * fails, so ready_ turns true only after the last has succeeded. The switch's namespace and its
 * bridge come first, because attach() puts one end of each veth pair there. Each namespace enters
 * made_ as soon as it exists, so the destructor also clears away a network left half built.
 */
#include "tests/ops/hostNetwork.h"

#include "tests/support/childProcess.h"
#include "tests/support/files.h"

namespace relayLab {

HostNetwork::HostNetwork(const std::string& tag, int centrals, int workstations,
                         const std::string& logFile)
    : logFile_(logFile), switch_(tag + "-switch") {
  // With tag "t" and two central hosts the names are t-central and t-central2.
  for (int c = 0; c < centrals; ++c)
    centrals_.push_back(tag + (c == 0 ? "-central" : "-central" + std::to_string(c + 1)));
  for (int i = 0; i < workstations; ++i)
    workstations_.push_back(tag + "-ws" + std::to_string(i + 1));
  if (!ip({"netns", "add", switch_})) return;
  made_.push_back(switch_);
  // A bridge, as a switch would be.  No spanning tree, so a port forwards as soon as it is up.
  if (!ip({"-n", switch_, "link", "add", "lab0", "type", "bridge", "stp_state", "0"}) ||
      !ip({"-n", switch_, "link", "set", "lab0", "up"})) {
    return;
  }
  for (int c = 0; c < centrals; ++c) {
    if (!attach(centrals_[c], centralPort(c), centralAddress(c))) return;
  }
  for (int i = 0; i < workstations; ++i) {
    if (!attach(workstations_[i], workstationPort(i), "10.231.0." + std::to_string(11 + i))) return;
  }
  ready_ = true;
}

HostNetwork::~HostNetwork() {
  for (auto ns = made_.rbegin(); ns != made_.rend(); ++ns) ip({"netns", "delete", *ns});
}

bool HostNetwork::attach(const std::string& ns, const std::string& port,
                         const std::string& address) {
  if (!ip({"netns", "add", ns})) return false;
  // Noted before the links are made, so that a failure below still gets the namespace deleted.
  made_.push_back(ns);
  // Both ends are created inside their namespaces, so neither name can clash with an interface of
  // the caller's own.
  return ip({"link", "add", port, "netns", switch_, "type", "veth", "peer", "name", "eth0", "netns",
             ns}) &&
         ip({"-n", switch_, "link", "set", port, "master", "lab0", "up"}) &&
         ip({"-n", ns, "link", "set", "lo", "up"}) &&
         ip({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"}) &&
         ip({"-n", ns, "link", "set", "eth0", "up"});
}

bool HostNetwork::setPort(const std::string& port, const char* state) {
  return ip({"-n", switch_, "link", "set", port, state});
}

bool HostNetwork::ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = logFile_ + ".last";
  testSupport::ChildProcess command(argv, testSupport::ChildProcess::Setup::toFiles(out, out));
  // The exit status counts only once the command has ended; one still running after the wait is a
  // failure.
  const bool ok = command.started() && command.waitFor(30) && command.exitStatus() == 0;
  std::string line = ok ? "ok:" : "FAILED:";
  for (const std::string& arg : argv) line += " " + arg;
  testSupport::appendTo(logFile_, line + "\n" + testSupport::readFile(out));
  return ok;
}

}  // namespace relayLab
