// Helpers for tests that run the whole program next to the private syslog daemon: a temporary
// directory of module files written by a second writer, the program as a child process with
// its standard output and error in files, and the daemon's local3 output read back as records.
// Everything waits by bounded polling; nothing asserts on how long a step took.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempDir.h"

extern char** environ;

namespace e2e {

// A variable that the test harness sets; the test fails when it is missing.
inline std::string requiredEnv(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set: run this test under scripts/withPrivateSyslog.sh";
    return "";
  }
  return value;
}

inline std::string readFile(const std::string& path, size_t from = 0) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(from));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline size_t fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}

// Appends as a module does: its own descriptor, opened for appending, closed afterwards.
inline void appendTo(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0) << path;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    ASSERT_GT(n, 0) << path;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The night of an instant is the UTC date twelve hours earlier: 2005-07-23 03:00 -> 2005-07-22.
inline std::string nightDate(time_t when = time(nullptr)) {
  time_t earlier = when - 12 * 3600;
  struct tm broken;
  gmtime_r(&earlier, &broken);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &broken);
  return text;
}

// The date a record shows ('DD/MM/YYYY') for a line written at time 'HH:MM:SS' into the file of
// a night ('YYYY-MM-DD'): a night's file runs from noon to noon, so a morning line is dated the
// day after the night.  ("2005-07-22", "03:00:00") -> "23/07/2005"
inline std::string lineDate(const std::string& night, const std::string& time) {
  struct tm broken = {};
  broken.tm_year = std::stoi(night.substr(0, 4)) - 1900;
  broken.tm_mon = std::stoi(night.substr(5, 2)) - 1;
  broken.tm_mday = std::stoi(night.substr(8, 2)) + (std::stoi(time.substr(0, 2)) < 12 ? 1 : 0);
  const time_t day = timegm(&broken);
  gmtime_r(&day, &broken);
  char text[16];
  strftime(text, sizeof text, "%d/%m/%Y", &broken);
  return text;
}

// Calls done() until it gives true, for at most timeoutSeconds; returns its last answer.
template <typename Done>
bool waitFor(Done done, double timeoutSeconds = 60, long stepMillis = 50) {
  const long steps = static_cast<long>(timeoutSeconds * 1000 / stepMillis);
  for (long i = 0; i < steps; ++i) {
    if (done()) return true;
    usleep(static_cast<useconds_t>(stepMillis * 1000));
  }
  return done();
}

using ::TempDir;

// test reads while it runs; it is stopped by its PID when the test is done with it.
class Program {
 public:
  // env entries "NAME=value" replace or add a variable, a bare "NAME" removes it.
  explicit Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& cwd = "") {
    std::vector<std::string> argvText{requiredEnv("TMS_PROGRAM")};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e, env)) envText.push_back(*e);
    }
    for (const std::string& entry : env) {
      if (entry.find('=') != std::string::npos) envText.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : argvText) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    outPath = files / "stdout";
    errPath = files / "stderr";

    pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (pid < 0) ADD_FAILURE() << "fork failed";
  }

  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string out() const { return readFile(outPath); }
  std::string err() const { return readFile(errPath); }

  bool waitForOut(const std::string& text, double timeoutSeconds = 60) const {
    return waitFor([&] { return out().find(text) != std::string::npos; }, timeoutSeconds);
  }
  bool waitForErr(const std::string& text, double timeoutSeconds = 60) const {
    return waitFor([&] { return err().find(text) != std::string::npos; }, timeoutSeconds);
  }

  // The exit status, or -1 when the program did not exit normally within the time.
  int waitExit(double timeoutSeconds = 60) {
    int status = 0;
    bool exited = waitFor(
        [&] {
          if (pid <= 0) return true;
          if (waitpid(pid, &status, WNOHANG) != pid) return false;
          pid = -1;
          return true;
        },
        timeoutSeconds);
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Stops the program while it sleeps between two rounds, so that all changes made before
  // resume() are seen by one and the same round.  False when that could not be arranged.
  bool pauseBetweenRounds() {
    for (int attempt = 0; attempt < 500 && pid > 0; ++attempt) {
      int status = 0;
      kill(pid, SIGSTOP);
      if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;
      if (sleepingInKernel()) return true;
      kill(pid, SIGCONT);
      usleep(10 * 1000);
    }
    return false;
  }
  void resume() { kill(pid, SIGCONT); }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);  // a stopped process acts on SIGTERM only once continued
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }

 private:
  static bool overridden(const char* entry, const std::vector<std::string>& env) {
    for (const std::string& e : env) {
      std::string name = e.substr(0, e.find('='));
      if (strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    }
    return false;
  }

  // The first number of /proc/PID/syscall is the system call the thread is blocked in.
  bool sleepingInKernel() const {
    std::istringstream fields(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    if (!(fields >> number)) return false;
#ifdef SYS_nanosleep
    if (number == SYS_nanosleep) return true;
#endif
    return number == SYS_clock_nanosleep;
  }

  TempDir files;
  std::string outPath;
  std::string errPath;
  pid_t pid = -1;
};

// One line of the daemon's local3 output, laid out by the harness's template as
//   'local3.warning 4 tmsTest: QELLog:22/07/2005 12:34:56 Warning wt1 x x cleaning up'
struct Record {
  std::string facility;      // "local3"
  std::string severityName;  // "warning"
  int severity = -1;         // 4
  std::string tag;           // "tmsTest:"
  std::string text;          // the message: "QELLog:..." for the program's records
};

inline Record parseRecord(const std::string& line) {
  Record record;
  std::istringstream in(line);
  std::string selector;
  in >> selector >> record.severity;
  record.facility = selector.substr(0, selector.find('.'));
  record.severityName = selector.substr(selector.find('.') + 1);
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  const size_t colon = rest.find(':');
  record.tag = rest.substr(0, colon + 1);
  record.text = colon == std::string::npos ? "" : rest.substr(colon + 1);
  // The daemon may or may not keep the blank between the tag and the message.
  if (!record.text.empty() && record.text[0] == ' ') record.text.erase(0, 1);
  return record;
}

// The private daemon's local3 file: a mark is the size at some moment, and the records
// after it are those written since.
class SyslogOutput {
 public:
  SyslogOutput() : path(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log") {}

  size_t mark() const { return fileSize(path); }

  // The complete lines written after mark.
  std::vector<Record> since(size_t mark) const {
    std::vector<Record> records;
    std::string text = readFile(path, mark);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      records.push_back(parseRecord(text.substr(start, end - start)));
    }
    return records;
  }

  // Waits until at least count records were written after mark; returns all of them.
  std::vector<Record> waitFor(size_t mark, size_t count, double timeoutSeconds = 60) const {
    e2e::waitFor([&] { return linesSince(mark) >= count; }, timeoutSeconds, 100);
    return since(mark);
  }

 private:
  size_t linesSince(size_t mark) const {
    std::string text = readFile(path, mark);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
  }

  std::string path;
};

// The preloaded library that fakes the clock for a whole process (from the faketime package).
inline std::string fakeClockLibrary() {
  glob_t found;
  std::string library;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    library = found.gl_pathv[0];
  } else if (access("/usr/lib/faketime/libfaketime.so.1", R_OK) == 0) {
    library = "/usr/lib/faketime/libfaketime.so.1";
  }
  globfree(&found);
  return library;
}

}  // namespace e2e
