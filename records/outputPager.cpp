#include "records/outputPager.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The pager's command as the user gave it, or null for none.
const char* pagerCommand() {
  const char* command = getenv("TMSRECORDS_PAGER");
  if (command == nullptr) command = getenv("PAGER");
  if (command == nullptr) command = "less";
  const char* word = command + strspn(command, " \t");
  if (*word == '\0' || strcmp(word, "cat") == 0) return nullptr;
  return command;
}

// The words of a command that needs no shell: letters, digits, blanks and -_./=+,: only
// ("less -S", "/usr/bin/most").  Empty when it needs one.
std::vector<std::string> plainWords(const char* command) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = command;; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') return words;
    } else if (isalnum(static_cast<unsigned char>(*c)) || strchr("-_./=+,:", *c) != nullptr) {
      word += *c;
    } else {
      return {};
    }
  }
}

}  // namespace

bool OutputPager::start() {
  const char* command = pagerCommand();
  if (command == nullptr) return false;
  // Everything the child needs is made before the fork.
  std::vector<std::string> words = plainWords(command);
  if (words.empty()) words = {"/bin/sh", "-c", command};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  int data[2], failure[2];
  if (pipe2(data, O_CLOEXEC) != 0) return false;
  if (pipe2(failure, O_CLOEXEC) != 0) {
    close(data[0]);
    close(data[1]);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The pager: the pipe is its input; the failure pipe closes by itself when exec succeeds.
    if (dup2(data[0], STDIN_FILENO) >= 0) {
      setenv("LESS", "FRX", 0);
      execvp(argv[0], argv.data());
    }
    const int error = errno;
    if (write(failure[1], &error, sizeof error) < 0) _exit(127);
    _exit(127);
  }
  close(data[0]);
  close(failure[1]);
  int error = 0;
  ssize_t n = -1;
  if (child > 0) {
    do {
      n = read(failure[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
  }
  close(failure[0]);
  if (child < 0 || n != 0) {  // no fork, or the exec failed: the output stays as it is
    if (child > 0) waitpid(child, nullptr, 0);
    close(data[1]);
    return false;
  }
  dup2(data[1], STDOUT_FILENO);
  close(data[1]);
  pid = child;
  // A pager that is left early ends the reading through EPIPE, not by killing this process
  // before it waited for the pager.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void OutputPager::finish() {
  if (pid < 0) return;
  close(STDOUT_FILENO);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}
