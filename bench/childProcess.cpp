/*
 * Starts a program with fork and exec, reaps it with wait4, and measures CPU time and monotonic
 * time. The constructor returns in the parent with the PID set; signal and the destructor act only
 * until wait has reaped the child. processCpuSeconds reads a process that is still running from
 * /proc, while the usage from wait exists only after the end.
 */
#include "bench/childProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdinFd, int stdoutFd,
                           const std::vector<std::string>& env) {
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the exec; execvp needs the null at
  // the end.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid_ == 0) {
    const int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
    // _exit leaves without flushing the stdio buffers copied from the parent, which would print
    // their text twice.
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    if (stdoutFd >= 0 && dup2(stdoutFd, 1) < 0) _exit(126);
    // Leave the child no other descriptor of the harness (a pipe's write end, say).
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    signal(SIGTERM);
    wait();
  }
}

void ChildProcess::signal(int sig) const {
  // Once reaped, the PID may belong to another process, so no signal is sent then.
  if (running()) kill(pid_, sig);
}

const ChildProcess::Usage& ChildProcess::wait() {
  if (pid_ <= 0 || waited_) return usage_;
  rusage used{};
  int status = 0;
  // A signal handled by the harness can interrupt the wait, which is then taken up again.
  while (wait4(pid_, &status, 0, &used) < 0 && errno == EINTR) {
  }
  waited_ = true;
  usage_.cpuSeconds = used.ru_utime.tv_sec + used.ru_utime.tv_usec / 1e6 + used.ru_stime.tv_sec +
                      used.ru_stime.tv_usec / 1e6;
  usage_.systemSeconds = used.ru_stime.tv_sec + used.ru_stime.tv_usec / 1e6;
  usage_.peakRssKib = used.ru_maxrss;
  usage_.waits = used.ru_nvcsw;
  usage_.status = status;
  return usage_;
}

// The nanoseconds each thread has run (first field of its schedstat), summed over the threads;
// /proc/<pid>/stat in clock ticks when schedstat is not there.
double processCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    double total = 0;
    bool any = false;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (in >> ns) {
        total += ns / 1e9;
        any = true;
      }
    }
    closedir(dir);
    // With no schedstat readable the total means nothing, so the tick counts below are used.
    if (any) return total;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces and parentheses, so the last one marks its end.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command: state is field 3, utime 14 and stime 15.
  const char* p = text.c_str() + close + 2;
  unsigned long long value = 0, utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    char* next = nullptr;
    value = std::strtoull(p, &next, 10);
    if (field == 14) utime = value;
    if (field == 15) stime = value;
    // The state is a letter: strtoull converts nothing and leaves next at p, so this steps over
    // the letter; after a number it steps over the space.
    p = next + 1;
  }
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

double nowSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void sleepSeconds(double seconds) {
  timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  // For 2.5 seconds tv_sec is 2 and tv_nsec 500000000.
  t.tv_nsec = static_cast<long>((seconds - t.tv_sec) * 1e9);
  // nanosleep writes the time left back into t, so an interrupted sleep goes on with the
  // remainder.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
