// tmsRecords writing to a terminal (a pseudo-terminal opened here): the priority is coloured,
// unless NO_COLOR is set to something; the control characters of a record never reach the
// terminal as they are.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

// What the program wrote to the terminal, and its exit status.
std::string onTerminal(const std::vector<std::string>& args, const char* noColour, int& status) {
  const char* program = getenv("TMS_RECORDS");
  if (program == nullptr) {
    ADD_FAILURE() << "TMS_RECORDS is not set";
    return "";
  }
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return "";
  }
  if (pid == 0) {
    if (noColour == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      setenv("NO_COLOR", noColour, 1);
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 60 * 1000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended and closed the terminal
    output.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  waitpid(pid, &status, 0);
  return output;
}

TEST(RecordsOnATerminal, PriorityColouredUnlessNoColor) {
  TempDir dir("tms-records-tty");
  const std::string log = dir / "local3.log";
  ASSERT_TRUE(testSupport::writeFile(
      log,
      "x tmsTest: QELLog:22/07/2005 12:00:00 Error wt1 ccd motor stalled\n"
      "x tmsTest: QELLog:22/07/2005 12:00:01 Info wt1 ccd motor \x1b[2Jcleared \x07 bell\n"));
  struct Case {
    const char* noColour;
    bool coloured;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    int status = -1;
    const std::string shown = onTerminal({log}, c.noColour, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_EQ(c.coloured, shown.find("\x1b[31mError\x1b[0m") != std::string::npos)
        << (c.noColour ? c.noColour : "(unset)") << ": " << shown;
    EXPECT_NE(std::string::npos, shown.find("stalled")) << shown;
    // The record's own escape sequence and bell are shown as '?'.
    EXPECT_NE(std::string::npos, shown.find("?[2Jcleared ? bell")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("\x1b[2J")) << shown;
    EXPECT_EQ(std::string::npos, shown.find('\x07')) << shown;
  }
  // The same as JSON: no colour, whatever the terminal.
  int status = -1;
  const std::string json = onTerminal({"--json", log}, nullptr, status);
  EXPECT_EQ(std::string::npos, json.find("\x1b[")) << json;
  EXPECT_NE(std::string::npos, json.find("\\u001b[2Jcleared \\u0007 bell")) << json;
}

// What the terminal shows, as lines: without its carriage returns and colour sequences.
std::vector<std::string> screenLines(const std::string& shown) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\x1b') {
      i = shown.find('m', i);
      if (i == std::string::npos) break;
    } else if (shown[i] == '\n') {
      lines.emplace_back();
    } else if (shown[i] != '\r') {
      lines.back() += shown[i];
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The coloured table on a terminal, with a label of two-byte letters, a workstation of wide
// characters, a component and a text with bytes that are no UTF-8: the colours take no room,
// and every column starts in the same cell on every line.
TEST(RecordsOnATerminal, TheTableLinesUpInCells) {
  TempDir dir("tms-records-tty-table");
  const std::string log = dir / "local3.log";
  const std::string telescope = "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1";
  ASSERT_TRUE(testSupport::writeFile(
      log,
      "x tmsTest: QELLog:22/07/2005 12:00:00 Error wt1 k\xC3\xA4mera motor stalled\n"
      "x tmsTest: QELLog:22/07/2005 12:00:01 Info " +
          telescope +
          " ccd motor dome closed\n"
          "x tmsTest: QELLog:22/07/2005 12:00:02 Warning wt2 ccd m\xFFtor bad \xFE byte\n"));
  int status = -1;
  const std::string shown = onTerminal({log}, nullptr, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(std::string::npos, shown.find("\x1b[31mError\x1b[0m")) << shown;
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(
      (std::vector<std::string>{
          "TIME (UTC)           PRIORITY   WORKSTATION  LABEL   COMPONENT  TEXT",
          "2005-07-22 12:00:00  Error      wt1          k\xC3\xA4mera  motor      stalled",
          "2005-07-22 12:00:01  Info       " + telescope + "       ccd     motor      dome closed",
          "2005-07-22 12:00:02  Warning    wt2          ccd     m" + replacement + "tor      bad " +
              replacement + " byte"}),
      screenLines(shown));
}

}  // namespace
