#include "tests/ops/hostNetwork.h"

#include "tests/support/childProcess.h"
#include "tests/support/files.h"

namespace relayLab {

HostNetwork::HostNetwork(const std::string& tag, int workstations, const std::string& logFile)
    : logFile_(logFile), central_(tag + "-central") {
  for (int i = 0; i < workstations; ++i)
    workstations_.push_back(tag + "-ws" + std::to_string(i + 1));
  if (!ip({"netns", "add", central_})) return;
  made_.push_back(central_);
  // A bridge on the central host, as a switch would be: every workstation reaches the same
  // address.  No spanning tree, so a port forwards as soon as it is up.
  if (!ip({"-n", central_, "link", "set", "lo", "up"}) ||
      !ip({"-n", central_, "link", "add", "lab0", "type", "bridge", "stp_state", "0"}) ||
      !ip({"-n", central_, "addr", "add", centralAddress() + "/24", "dev", "lab0"}) ||
      !ip({"-n", central_, "link", "set", "lab0", "up"})) {
    return;
  }
  for (int i = 0; i < workstations; ++i) {
    const std::string& ns = workstations_[i];
    if (!ip({"netns", "add", ns})) return;
    made_.push_back(ns);
    const std::string address = "10.231.0." + std::to_string(11 + i) + "/24";
    if (!ip({"link", "add", port(i), "netns", central_, "type", "veth", "peer", "name", "eth0",
             "netns", ns}) ||
        !ip({"-n", central_, "link", "set", port(i), "master", "lab0", "up"}) ||
        !ip({"-n", ns, "link", "set", "lo", "up"}) ||
        !ip({"-n", ns, "addr", "add", address, "dev", "eth0"}) ||
        !ip({"-n", ns, "link", "set", "eth0", "up"})) {
      return;
    }
  }
  ready_ = true;
}

HostNetwork::~HostNetwork() {
  for (auto ns = made_.rbegin(); ns != made_.rend(); ++ns) ip({"netns", "delete", *ns});
}

bool HostNetwork::cutLink(int i) { return ip({"-n", central_, "link", "set", port(i), "down"}); }

bool HostNetwork::restoreLink(int i) { return ip({"-n", central_, "link", "set", port(i), "up"}); }

bool HostNetwork::ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = logFile_ + ".last";
  testSupport::ChildProcess command(argv, testSupport::ChildProcess::Setup::toFiles(out, out));
  const bool ok = command.started() && command.waitFor(30) && command.exitStatus() == 0;
  std::string line = ok ? "ok:" : "FAILED:";
  for (const std::string& arg : argv) line += " " + arg;
  testSupport::appendTo(logFile_, line + "\n" + testSupport::readFile(out));
  return ok;
}

}  // namespace relayLab
