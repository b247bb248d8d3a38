#include "tests/support/processProbe.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/files.h"

namespace testSupport {

namespace {

std::string procPath(pid_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

bool waitingCall(long number) {
  switch (number) {
#ifdef SYS_nanosleep
    case SYS_nanosleep:
#endif
#ifdef SYS_pause
    case SYS_pause:
#endif
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
    case SYS_clock_nanosleep:
    case SYS_restart_syscall:  // only a sleep or a wait is continued this way
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_epoll_pwait:
      return true;
    default:
      return false;
  }
}

// Inotify, timerfd, eventfd and signalfd descriptors all show as anonymous inodes.
bool eventDescriptor(pid_t pid, unsigned long fd) {
  char target[64] = "";
  const std::string link = procPath(pid, "fd") + "/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<size_t>(n)).compare(0, 11, "anon_inode:") == 0;
}

}  // namespace

// The nanoseconds each thread has run (first field of its schedstat), summed over the threads;
// /proc/<pid>/stat in clock ticks when schedstat is not there.
double processCpuSeconds(pid_t pid) {
  const std::string tasks = procPath(pid, "task");
  if (DIR* dir = opendir(tasks.c_str())) {
    double total = 0;
    bool any = false;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::istringstream in(readFile(tasks + "/" + entry->d_name + "/schedstat"));
      unsigned long long ns = 0;
      if (in >> ns) {
        total += static_cast<double>(ns) / 1e9;
        any = true;
      }
    }
    closedir(dir);
    if (any) return total;
  }
  const std::string text = readFile(procPath(pid, "stat"));
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command: state is field 3, utime 14 and stime 15.
  const char* p = text.c_str() + close + 2;
  unsigned long long utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    char* next = nullptr;
    const unsigned long long value = std::strtoull(p, &next, 10);
    if (field == 14) utime = value;
    if (field == 15) stime = value;
    p = next + 1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool processGone(pid_t pid) {
  const std::string text = readFile(procPath(pid, "stat"));
  const size_t close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.compare(close, 4, ") Z ") == 0);
}

// /proc/PID/syscall: "running", or the number of the call the thread is blocked in followed by
// its arguments in hexadecimal ("0 0x5 0x7ffc... ..." for a read on descriptor 5).
bool blockedWaiting(pid_t pid) {
  std::istringstream fields(readFile(procPath(pid, "syscall")));
  long number = -1;
  if (!(fields >> number)) return false;
  if (waitingCall(number)) return true;
  std::string fd;
  return number == SYS_read && fields >> fd &&
         eventDescriptor(pid, std::strtoul(fd.c_str(), nullptr, 16));
}

}  // namespace testSupport
