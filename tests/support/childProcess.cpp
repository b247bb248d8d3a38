/*
 * Starts a child with fork and exec and follows it through wait4 until it is reaped. The argument
 * and environment arrays are built before the fork, so that the child only has to set up
 * descriptors, change folder and exec. Whichever call reaps the child passes its status and
 * resource usage to collect(), which makes running() false; from then on nothing here signals or
 * waits for that PID, which the system may give to another process.
 */
#include "tests/support/childProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/waiting.h"

extern char** environ;

namespace testSupport {

namespace {

// The caller's environment with the setup's entries applied.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool changed = false;
    for (const std::string& change : changes) {
      const size_t nameLength = change.find('=');
      const std::string name = change.substr(0, nameLength);
      // For a bare "NAME" find gives npos, so substr keeps the whole text. The '=' test stops
      // "HOME" from also matching "HOMEDIR=/x".
      changed |= strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=';
    }
    if (!changed) env.push_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The pointers reach into texts, which must therefore outlive them unchanged; the closing null
// marks the end for exec.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// In the child between fork and exec: only calls that are safe there (the caller may have
// threads), and no return.
[[noreturn]] void becomeChild(char** argv, char** envp, const ChildProcess::Setup& setup) {
  const int in = setup.in >= 0 ? setup.in : open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  const int out = setup.out >= 0 ? setup.out
                  : !setup.outFile.empty()
                      ? open(setup.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                      : 1;
  if (out < 0 || dup2(out, 1) < 0) _exit(126);
  if (!setup.errFile.empty()) {
    // Opening one name twice would give two file offsets, and the streams would overwrite each
    // other; sharing descriptor 1 keeps a single offset.
    const int err = setup.errFile == setup.outFile
                        ? 1
                        : open(setup.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
  } else if (setup.err >= 0 && dup2(setup.err, 2) < 0) {
    _exit(126);
  }
  // Leave the child no other descriptor of the caller (a pipe's write end, say).
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  // Comes after the opens, so relative outFile and errFile start from the caller's folder, while a
  // relative argv[0] holding a '/' is looked up from cwd.
  if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
  execvpe(argv[0], argv, envp);
  const char why[] = "cannot run the child's program\n";
  if (write(2, why, sizeof why - 1) < 0) _exit(127);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Setup& setup) {
  std::vector<std::string> argText(argv);
  std::vector<std::string> envText = childEnvironment(setup.env);
  std::vector<char*> args = pointersTo(argText);
  std::vector<char*> envp = pointersTo(envText);
  pid_ = fork();
  if (pid_ == 0) becomeChild(args.data(), envp.data(), setup);
}

void ChildProcess::signal(int sig) const {
  if (running()) kill(pid_, sig);
}

bool ChildProcess::pause() {
  if (!running() || kill(pid_, SIGSTOP) != 0) return false;
  struct rusage used = {};
  int status = 0;
  pid_t got;
  while ((got = wait4(pid_, &status, WUNTRACED, &used)) < 0 && errno == EINTR) {
  }
  // With WUNTRACED wait4 returns for a stop as well as for an end. An ended child is reaped by
  // that very call, so its usage has to be collected now.
  if (got == pid_ && WIFSTOPPED(status)) return true;
  collect(got == pid_ ? status : -1, used);
  return false;
}

void ChildProcess::collect(int status, const struct rusage& used) {
  ended_ = true;
  usage_.cpuSeconds = used.ru_utime.tv_sec + used.ru_utime.tv_usec / 1e6 + used.ru_stime.tv_sec +
                      used.ru_stime.tv_usec / 1e6;
  usage_.systemSeconds = used.ru_stime.tv_sec + used.ru_stime.tv_usec / 1e6;
  usage_.peakRssKib = used.ru_maxrss;
  usage_.waits = used.ru_nvcsw;
  usage_.status = status;
}

const ChildProcess::Usage& ChildProcess::wait() {
  if (!running()) return usage_;
  struct rusage used = {};
  int status = 0;
  pid_t got;
  while ((got = wait4(pid_, &status, 0, &used)) < 0 && errno == EINTR) {
  }
  // A failed wait4 is stored as -1, which WIFEXITED does not take for a normal exit, so
  // exitStatus() gives -1 too.
  collect(got == pid_ ? status : -1, used);
  return usage_;
}

bool ChildProcess::waitFor(double timeoutSeconds) {
  return testSupport::waitFor(
      [this] {
        if (!running()) return true;
        struct rusage used = {};
        int status = 0;
        const pid_t got = wait4(pid_, &status, WNOHANG, &used);
        // With WNOHANG, 0 means that the child has not ended yet: poll again.
        if (got == 0 || (got < 0 && errno == EINTR)) return false;
        collect(got == pid_ ? status : -1, used);
        return true;
      },
      timeoutSeconds, 20);
}

int ChildProcess::exitStatus() const {
  return ended_ && WIFEXITED(usage_.status) ? WEXITSTATUS(usage_.status) : -1;
}

void ChildProcess::stop(double graceSeconds) {
  if (!running()) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a stopped process acts on SIGTERM only once continued
  if (!waitFor(graceSeconds)) {
    // SIGKILL cannot be caught or ignored, so the wait without a time limit is left for this last
    // step.
    kill(pid_, SIGKILL);
    wait();
  }
}

}  // namespace testSupport
