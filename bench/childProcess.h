// A program the harness starts and later waits for: its standard input and output may be
// given descriptors (a pipe, a file), the rest of the environment is the harness's own plus
// the entries given.  The child is stopped only through its own PID; waiting collects its CPU
// time and peak RSS from wait4.  The object owns nothing but the PID, and waits for the child
// (after SIGTERM) when it is destroyed without having been waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  struct Usage {
    double cpuSeconds = 0;     // user + system time of the child
    double systemSeconds = 0;  // the system time alone
    long peakRssKib = 0;       // ru_maxrss
    long waits = 0;            // voluntary context switches: blocked on a full socket, say
    int status = 0;            // as wait4 gives it
  };

  // Runs argv[0] (found on PATH) with argv; stdinFd/stdoutFd -1 keep /dev/null and the
  // harness's own standard output.  env entries are "NAME=value".
  ChildProcess(const std::vector<std::string>& argv, int stdinFd = -1, int stdoutFd = -1,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !waited_; }
  void signal(int sig) const;
  // Blocks until the child has ended; once only, later calls give the same usage.
  const Usage& wait();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  Usage usage_;
};

// The CPU time a running process (all its threads) has used so far, in seconds; -1 when it
// cannot be read.
double processCpuSeconds(pid_t pid);
// Monotonic seconds.
double nowSeconds();
void sleepSeconds(double seconds);
