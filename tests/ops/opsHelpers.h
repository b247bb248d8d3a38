// Small helpers for the operations tests, beside those of the whole-program tests: running a
// command to its end with its output in a file, starting a long-running child and stopping it
// by its PID, and writing whole files.  Every child started here is stopped by the test
// that started it; nothing is ever killed by name.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2eSupport.h"

namespace ops {

using e2e::readFile;
using e2e::TempDir;
using e2e::waitFor;

inline bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Appends through a descriptor of its own, as a module writing its log would.
inline bool appendToFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

inline bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// True when a program of that name is on PATH.
inline bool haveTool(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && isExecutableFile(dir + "/" + name)) return true;
  }
  return false;
}

// Starts argv[0] (looked up on PATH) with extraEnv ("NAME=value") added to this process's
// environment, standard input from /dev/null and standard output and error into outputPath.
// Returns the child's PID, or -1.
inline pid_t startProcess(const std::vector<std::string>& args, const std::string& outputPath,
                          const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(extraEnv);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('=') + 1);
    bool overridden = false;
    for (const std::string& extra : extraEnv)
      overridden |= extra.compare(0, name.size(), name) == 0;
    if (!overridden) envText.push_back(text);
  }
  std::vector<char*> envp;
  for (const std::string& entry : envText) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Stops a child started above by its PID and reaps it.
inline void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!waitFor([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 30)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

struct RunResult {
  int exitStatus;      // -1 when the command could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a command to its end (bounded: it is killed after limitSeconds).
inline RunResult runCommand(const std::vector<std::string>& args, const std::string& outputPath,
                            const std::vector<std::string>& extraEnv = {}, int limitSeconds = 300) {
  const pid_t pid = startProcess(args, outputPath, extraEnv);
  if (pid < 0) return {-1, "could not start " + args[0]};
  int status = 0;
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limitSeconds)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {-1, readFile(outputPath) + "\n(killed: did not finish)"};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outputPath)};
}

}  // namespace ops
