// What the operations tests need beside the whole-program support: running a tool to its end
// with its output in a file, finding tools on PATH, and editing configuration text.  Every
// child is started through testSupport::ChildProcess and stopped by its PID; nothing is ever
// killed by name.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace ops {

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

struct RunResult {
  int exitStatus;      // -1 when the command could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a command (looked up on PATH) to its end; bounded: it is killed after limitSeconds.
inline RunResult runCommand(const std::vector<std::string>& args, const std::string& outputPath,
                            const std::vector<std::string>& extraEnv = {}, int limitSeconds = 300) {
  testSupport::ChildProcess command(
      args, testSupport::ChildProcess::Setup::toFiles(outputPath, outputPath, extraEnv));
  if (!command.started()) return {-1, "could not start " + args[0]};
  if (!command.waitFor(limitSeconds)) {
    command.stop(0);
    return {-1, e2e::readFile(outputPath) + "\n(killed: did not finish)"};
  }
  return {command.exitStatus(), e2e::readFile(outputPath)};
}

}  // namespace ops
