// A process that a test or benchmark starts and later stops or waits for: the program under
// test, a second syslog daemon, a tool checked by an operations test, a contender of the
// benchmarks.  The object owns nothing but the PID: it signals only that PID, and when it goes
// while the child still runs it stops it (SIGTERM, SIGKILL after a grace time) and reaps it,
// unless release() handed the child over.  Waiting collects the child's CPU time and peak RSS.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testSupport {

class ChildProcess {
 public:
  // What the child runs with besides its arguments.
  struct Setup {
    std::vector<std::string> env;  // "NAME=value" replaces or adds a variable, "NAME" removes it
    std::string cwd;               // empty: the caller's
    int in = -1;                   // standard input; -1: /dev/null
    int out = -1;                  // standard output; -1: outFile, or else the caller's
    std::string outFile;           // created or emptied for standard output
    std::string errFile;           // likewise for standard error; outFile's name shares it
    int err = -1;                  // standard error when no errFile; -1: the caller's

    // Standard output and error into files, or both into one when the names are the same.
    static Setup toFiles(const std::string& outFile, const std::string& errFile,
                         const std::vector<std::string>& env = {}) {
      Setup setup;
      setup.env = env;
      setup.outFile = outFile;
      setup.errFile = errFile;
      return setup;
    }
  };

  struct Usage {
    double cpuSeconds = 0;     // user + system time of the child
    double systemSeconds = 0;  // the system time alone
    long peakRssKib = 0;       // ru_maxrss
    long waits = 0;            // voluntary context switches: blocked on a full socket, say
    int status = 0;            // as wait4 gives it
  };

  // Runs argv[0] (looked up on PATH when it holds no '/') with argv.  The child keeps no
  // descriptor of the caller beyond its three standard ones.
  ChildProcess(const std::vector<std::string>& argv, const Setup& setup);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Setup()) {}
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the child could not be created (fork failed); an exec failure shows as exit
  // status 127 instead.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !ended_; }
  void signal(int sig) const;
  // Stops the child with SIGSTOP and waits until it is stopped; false when it ended instead
  // (then it is reaped) or cannot be stopped.  SIGCONT lets it go on.
  bool pause();

  // Blocks until the child has ended; later calls give the same usage.
  const Usage& wait();
  // True once the child has ended, waiting at most timeoutSeconds for it.
  bool waitFor(double timeoutSeconds);
  // The exit status of a child that has ended normally, else -1.
  int exitStatus() const;
  // SIGTERM (and SIGCONT, for a stopped child), then SIGKILL when it has not ended within
  // graceSeconds; reaps it either way.
  void stop(double graceSeconds = 30);
  // Gives the child up: it lives on and is neither stopped nor reaped through this object.
  void release() { pid_ = -1; }

 private:
  void collect(int status, const struct rusage& used);

  pid_t pid_ = -1;
  bool ended_ = false;
  Usage usage_;
};

}  // namespace testSupport
