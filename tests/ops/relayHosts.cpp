#include "tests/ops/relayHosts.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/waiting.h"

namespace relayLab {

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An existing one is taken as it is (a file system mounted there, say).
bool makeDirs(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (mkdir((dir + "/" + name).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The main configuration of a host's rsyslogd: what /etc/rsyslog.conf gives on Debian that
// the packaged files rely on (a work directory for queues, the local socket or none), and the
// packaged files included from rsyslog.d as /etc/rsyslog.d/*.conf are.
std::string mainConfig(const std::string& dir, const std::string& localSocket) {
  return "global(workDirectory=\"" + dir + "/work\")\n" + localSocket + "\n" + "include(file=\"" +
         dir + "/rsyslog.d/*.conf\")\n";
}

// How often `text` occurs in the daemon outputs dir/rsyslogd-1.out ... rsyslogd-<starts>.out.
long countInOutputs(const std::string& dir, int starts, const std::string& text) {
  long count = 0;
  for (int n = 1; n <= starts; ++n) {
    const std::string output =
        testSupport::readFile(dir + "/rsyslogd-" + std::to_string(n) + ".out");
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
      ++count;
  }
  return count;
}

std::vector<std::string> daemonArgs(const std::string& dir) {
  return {"rsyslogd", "-n", "-f", dir + "/rsyslog.conf", "-i", dir + "/rsyslogd.pid"};
}

}  // namespace

std::string packagedRsyslogFile(const std::string& sourceDir, const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& edits) {
  return editedRsyslogText(testSupport::readFile(sourceDir + "/packaging/rsyslog/" + name), edits);
}

std::string editedRsyslogText(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& edit : edits) {
    if (text.find(edit.first) == std::string::npos) return "";
    text = replaced(text, edit.first, edit.second);
  }
  return text;
}

CentralHost::CentralHost(const HostShell& shell, const std::string& dir,
                         const std::string& sourceDir, const std::vector<std::string>& files,
                         const std::vector<std::pair<std::string, std::string>>& edits, int port)
    : shell_(shell), dir_(dir), port_(port) {
  if (!makeDirs(dir, {"work", "rsyslog.d", "log"})) return;
  for (const std::string& name : files) {
    std::vector<std::pair<std::string, std::string>> all;
    if (name.find("-tcp") == std::string::npos) {
      all = {{"/var/log/tmstest", dir + "/log"}, {"/run/tmstest", dir}};
      all.insert(all.end(), edits.begin(), edits.end());
    }
    // The certificates, where a TLS form reads them.
    const std::string text =
        replaced(packagedRsyslogFile(sourceDir, name, all), "/etc/tmstest/tls/", dir + "/tls/");
    if (text.empty() || !testSupport::writeFile(dir + "/rsyslog.d/" + name, text)) return;
    if (name == "tmsTest-central.conf" || name == "tmsTest-central-tls.conf") centralText_ = text;
  }
  if (mkfifo((dir + "/central.pipe").c_str(), 0600) != 0 ||
      mkfifo((dir + "/held.pipe").c_str(), 0600) != 0)
    return;
  // The central host's /dev/log is not what this is about: no local socket.
  configured_ = testSupport::writeFile(
      dir + "/rsyslog.conf", mainConfig(dir, "module(load=\"imuxsock\" SysSock.Use=\"off\")"));
  drainer_ = std::thread([this] { drainPipe(); });
}

CentralHost::~CentralHost() {
  draining_ = false;
  if (drainer_.joinable()) drainer_.join();
  stop();
}

bool CentralHost::start() {
  const std::string out = dir_ + "/rsyslogd-" + std::to_string(++starts_) + ".out";
  daemon_.reset(new testSupport::ChildProcess(shell_.inside(daemonArgs(dir_)),
                                              testSupport::ChildProcess::Setup::toFiles(out, out)));
  return daemon_->started() && testSupport::waitFor([this] { return listening(); }, 30);
}

void CentralHost::stop() {
  if (daemon_) daemon_->stop();
  daemon_.reset();
}

void CentralHost::kill() {
  if (!daemon_) return;
  daemon_->signal(SIGKILL);
  daemon_->wait();
  daemon_.reset();
}

bool CentralHost::holdOutput(bool held) {
  const std::string text =
      held ? editedRsyslogText(centralText_, {{logFile(), dir_ + "/held.pipe"}}) : centralText_;
  return !text.empty() && testSupport::writeFile(dir_ + "/rsyslog.d/tmsTest-central.conf", text);
}

bool CentralHost::running() const { return daemon_ && daemon_->running(); }

double CentralHost::cpuSeconds() const {
  if (!daemon_ || !daemon_->running()) return -1;
  const std::string stat =
      testSupport::readFile("/proc/" + std::to_string(daemon_->pid()) + "/stat");
  // The command name may hold blanks; the fields after its closing parenthesis do not.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long CentralHost::notesOf(const std::string& text) const {
  return countInOutputs(dir_, starts_, text);
}

std::string CentralHost::daemonOutput() const {
  return testSupport::readFile(dir_ + "/rsyslogd-" + std::to_string(starts_) + ".out");
}

// The daemon's network namespace shows its sockets in /proc/<pid>/net/tcp: a line whose
// local address ends in the port (hex) and whose state is 0A (listening).
bool CentralHost::listening() const {
  if (!daemon_ || !daemon_->running()) return false;
  char wanted[32];
  snprintf(wanted, sizeof wanted, ":%04X 00000000:0000 0A", port_);
  const std::string table =
      testSupport::readFile("/proc/" + std::to_string(daemon_->pid()) + "/net/tcp");
  return table.find(wanted) != std::string::npos;
}

// Reads whatever the daemon writes into the pipe and forgets it.  Between two runs of the
// daemon the pipe has no writer and reads give end of file: then it waits a little.
void CentralHost::drainPipe() {
  const int fd = open((dir_ + "/central.pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[65536];
  while (draining_) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    if (read(fd, buffer, sizeof buffer) <= 0) testSupport::sleepSeconds(0.05);
  }
  close(fd);
}

Workstation::Workstation(const HostShell& shell, const std::string& dir,
                         const std::string& sourceDir, const std::string& name,
                         const std::string& forwardFile, const std::string& forwardText,
                         const std::vector<std::pair<std::string, std::string>>& centralAddresses,
                         const std::vector<std::string>& modules, const std::string& program)
    : shell_(shell), dir_(dir), name_(name), modules_(modules), program_(program) {
  if (!makeDirs(dir, {"work", "rsyslog.d", "log", "run", "state"})) return;
  std::vector<std::pair<std::string, std::string>> targets;
  for (const auto& central : centralAddresses)
    targets.push_back({"target=\"" + central.first + "\"", "target=\"" + central.second + "\""});
  std::string forward = forwardText.empty() ? packagedRsyslogFile(sourceDir, forwardFile, targets)
                                            : editedRsyslogText(forwardText, targets);
  // The relay's own file (its count of drops), where the snippet has one.
  forward = replaced(forward, "/var/log/tmstest", dir + "/log");
  // The certificates, where a TLS form reads them.
  forward = replaced(forward, "/etc/tmstest/tls/", dir + "/tls/");
  const std::string local =
      packagedRsyslogFile(sourceDir, "30-tmsTest.conf",
                          {{"/var/log/tmstest", dir + "/log"}, {"/run/tmstest", dir + "/run"}});
  if (forward.empty() || local.empty() ||
      !testSupport::writeFile(dir + "/rsyslog.d/" + forwardFile, forward) ||
      !testSupport::writeFile(dir + "/rsyslog.d/30-tmsTest.conf", local) ||
      mkfifo((dir + "/run/local3.pipe").c_str(), 0600) != 0) {
    return;
  }
  // The local socket as Debian's rsyslog.conf loads it, and its file of facility user.
  configured_ =
      testSupport::writeFile(dir + "/rsyslog.conf", mainConfig(dir, "module(load=\"imuxsock\")") +
                                                        "user.* " + dir + "/log/user.log\n");
}

bool Workstation::startDaemon() {
  const std::string out = dir_ + "/rsyslogd-" + std::to_string(++daemonStarts_) + ".out";
  daemon_.reset(new testSupport::ChildProcess(shell_.inside(daemonArgs(dir_)),
                                              testSupport::ChildProcess::Setup::toFiles(out, out)));
  const std::string socket = shell_.seen("/dev/log");
  return daemon_->started() && testSupport::waitFor(
                                   [&] {
                                     struct stat st;
                                     return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
                                   },
                                   30);
}

void Workstation::stopDaemon() {
  if (daemon_) daemon_->stop();
  daemon_.reset();
}

bool Workstation::startProgram() {
  const std::string out = dir_ + "/tmsTest-" + std::to_string(++programStarts_) + ".out";
  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), modules_.begin(), modules_.end());
  tmsTest_.reset(new testSupport::ChildProcess(
      shell_.inside(argv),
      testSupport::ChildProcess::Setup::toFiles(
          out, out, {"HOST=" + name_, "TMS_STATE_FILE=" + dir_ + "/state/positions"})));
  // One " valid: " line per module once every module has been tried.
  return tmsTest_->started() && testSupport::waitFor(
                                    [&] {
                                      const std::string text = testSupport::readFile(out);
                                      size_t count = 0;
                                      for (size_t at = text.find(" valid: ");
                                           at != std::string::npos;
                                           at = text.find(" valid: ", at + 1))
                                        ++count;
                                      return count >= modules_.size();
                                    },
                                    30);
}

void Workstation::killProgram() {
  if (!tmsTest_) return;
  tmsTest_->signal(SIGKILL);
  tmsTest_->wait();
  tmsTest_.reset();
}

void Workstation::stopProgram() { tmsTest_.reset(); }

long Workstation::diskQueueBytes() const {
  long bytes = 0;
  DIR* work = opendir((dir_ + "/work").c_str());
  if (work == nullptr) return 0;
  // A queue's segment files are named <queue.filename>.<number>, its queue.filename starting
  // with tmsTest-forward (one a central host); its .qi index is not data.
  while (const dirent* entry = readdir(work)) {
    const std::string name = entry->d_name;
    const size_t dot = name.rfind('.');
    if (name.compare(0, 15, "tmsTest-forward") != 0 || dot == std::string::npos ||
        dot + 1 == name.size() ||
        name.find_first_not_of("0123456789", dot + 1) != std::string::npos)
      continue;
    struct stat st;
    if (stat((dir_ + "/work/" + name).c_str(), &st) == 0) bytes += st.st_size;
  }
  closedir(work);
  return bytes;
}

long Workstation::daemonPeakKib() const {
  if (!daemon_ || !daemon_->running()) return -1;
  const std::string status =
      testSupport::readFile("/proc/" + std::to_string(daemon_->pid()) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

bool Workstation::logOtherFacility(const std::string& text) const {
  const std::string out = dir_ + "/logger.out";
  testSupport::ChildProcess logger(
      shell_.inside({"logger", "-p", "user.notice", "-t", "probe", text}),
      testSupport::ChildProcess::Setup::toFiles(out, out));
  return logger.started() && logger.waitFor(10) && logger.exitStatus() == 0;
}

bool Workstation::otherFacilityHas(const std::string& text) const {
  return testSupport::readFile(dir_ + "/log/user.log").find(text) != std::string::npos;
}

long Workstation::droppedBy(const std::string& relay) const {
  // Lines such as "... tmsTest-relay-primary queue[DA]: ... discarded.full=558 ...", each the
  // count of one minute (the counters start again at 0 after each), of the queue's memory part
  // or of its disk part ("[DA]").
  const std::string text = testSupport::readFile(dir_ + "/log/relay-dropped.log");
  const std::string queue = " " + relay + " queue";
  long dropped = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(" discarded.full=");
    if (line.find(queue) != std::string::npos && at != std::string::npos)
      dropped += atol(line.c_str() + at + 16);
  }
  return dropped;
}

long Workstation::notesOf(const std::string& text) const {
  return countInOutputs(dir_, daemonStarts_, text);
}

std::string Workstation::daemonOutput() const {
  return testSupport::readFile(dir_ + "/rsyslogd-" + std::to_string(daemonStarts_) + ".out");
}

}  // namespace relayLab
