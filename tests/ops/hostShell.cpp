#include "tests/ops/hostShell.h"

#include <unistd.h>

#include "tests/support/waiting.h"

namespace relayLab {

namespace {

// Run by the holder: the host name, then a /dev that holds only what programs need (the nodes
// bound from the /dev it had), a mark that all is done, and a sleep that keeps the namespaces.
const char* const HolderScript = R"(set -e
hostname "$1"
mkdir "$2/outer-dev"
mount --bind /dev "$2/outer-dev"
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero random urandom full; do
  touch /dev/$node
  mount --bind "$2/outer-dev/$node" /dev/$node
done
umount -l "$2/outer-dev"
rmdir "$2/outer-dev"
ln -s /proc/self/fd /dev/fd
touch "$2/host-ready"
exec sleep infinity
)";

}  // namespace

HostShell::HostShell(const std::string& netns, const std::string& hostName,
                     const std::string& dir) {
  const std::string out = dir + "/host.out";
  holder_.reset(new testSupport::ChildProcess(
      {"ip", "netns", "exec", netns, "unshare", "--mount", "--uts", "--propagation", "private",
       "--", "bash", "-c", HolderScript, "host", hostName, dir},
      testSupport::ChildProcess::Setup::toFiles(out, out)));
  const std::string mark = dir + "/host-ready";
  ready_ = holder_->started() &&
           testSupport::waitFor([&] { return access(mark.c_str(), F_OK) == 0; }, 30);
}

std::vector<std::string> HostShell::inside(const std::vector<std::string>& argv) const {
  std::vector<std::string> all{"nsenter", "-t", std::to_string(holder_->pid()), "-m", "-u",
                               "-n",      "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

std::string HostShell::seen(const std::string& path) const {
  return "/proc/" + std::to_string(holder_->pid()) + "/root" + path;
}

}  // namespace relayLab
