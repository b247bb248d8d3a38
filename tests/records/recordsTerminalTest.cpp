// tmsRecords writing to a terminal (a pseudo-terminal opened here): the priority is coloured,
// unless NO_COLOR is set to something; the control characters of a record never reach the
// terminal as they are; long output goes through a pager, unless told not to, when following,
// or when the output is no terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"
#include "tests/support/waiting.h"

namespace {

struct Shown {
  std::string terminal;          // what the program (and its pager) wrote to the terminal
  int status = -1;               // as waitpid gives it
  std::string pagerNotesAtExit;  // the pager's notes when the program had ended
};

// Runs the program on a terminal.  env: "NAME=value" sets a variable, "NAME" removes it.
// stopOnText: once the terminal shows it, the program is sent SIGTERM (for --follow).
// pagerNotes: a file the test's pager writes, read when the program ends.
Shown onTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& stopOnText = "", const std::string& pagerNotes = "") {
  Shown shown;
  const char* program = getenv("TMS_RECORDS");
  if (program == nullptr) {
    ADD_FAILURE() << "TMS_RECORDS is not set";
    return shown;
  }
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return shown;
  }
  if (pid == 0) {
    for (const std::string& change : env) {
      const size_t equals = change.find('=');
      if (equals == std::string::npos) {
        unsetenv(change.c_str());
      } else {
        setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  bool ended = false, stopped = false;
  char buffer[4096];
  const double deadline = testSupport::nowSeconds() + 60;
  while (testSupport::nowSeconds() < deadline) {
    if (!ended && waitpid(pid, &shown.status, WNOHANG) == pid) {
      ended = true;
      shown.pagerNotesAtExit = testSupport::readFile(pagerNotes);
    }
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 50) == 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program and its pager have ended and closed the terminal
    shown.terminal.append(buffer, static_cast<size_t>(n));
    if (!stopOnText.empty() && !stopped && shown.terminal.find(stopOnText) != std::string::npos) {
      kill(pid, SIGTERM);
      stopped = true;
    }
  }
  close(master);
  if (!ended) {
    ended = testSupport::waitFor([&] { return waitpid(pid, &shown.status, WNOHANG) == pid; }, 30);
    shown.pagerNotesAtExit = testSupport::readFile(pagerNotes);
  }
  if (!ended) {
    kill(pid, SIGKILL);  // still there: the checks of the status fail
    waitpid(pid, nullptr, 0);
    shown.status = -1;
  }
  return shown;
}

bool exitedWell(const Shown& shown) {
  return WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0;
}

class RecordsOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testSupport::writeFile(
        log,
        "x tmsTest: QELLog:22/07/2005 12:00:00 Error wt1 ccd motor stalled\n"
        "x tmsTest: QELLog:22/07/2005 12:00:01 Info wt1 ccd motor \x1b[2Jcleared \x07 bell\n"));
  }

  TempDir dir{"tms-records-tty"};
  const std::string log = dir / "local3.log";
};

TEST_F(RecordsOnATerminal, PriorityColouredUnlessNoColor) {
  struct Case {
    const char* noColour;
    bool coloured;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    const Shown shown =
        onTerminal({"--no-pager", log},
                   {c.noColour == nullptr ? "NO_COLOR" : std::string("NO_COLOR=") + c.noColour});
    ASSERT_TRUE(exitedWell(shown)) << shown.terminal;
    EXPECT_EQ(c.coloured, shown.terminal.find("\x1b[31mError\x1b[0m") != std::string::npos)
        << (c.noColour ? c.noColour : "(unset)") << ": " << shown.terminal;
    EXPECT_NE(std::string::npos, shown.terminal.find("stalled")) << shown.terminal;
    // The record's own escape sequence and bell are shown as '?'.
    EXPECT_NE(std::string::npos, shown.terminal.find("?[2Jcleared ? bell")) << shown.terminal;
    EXPECT_EQ(std::string::npos, shown.terminal.find("\x1b[2J")) << shown.terminal;
    EXPECT_EQ(std::string::npos, shown.terminal.find('\x07')) << shown.terminal;
  }
  // The same as JSON: no colour, whatever the terminal.
  const Shown json = onTerminal({"--no-pager", "--json", log}, {"NO_COLOR"});
  EXPECT_EQ(std::string::npos, json.terminal.find("\x1b[")) << json.terminal;
  EXPECT_NE(std::string::npos, json.terminal.find("\\u001b[2Jcleared \\u0007 bell"))
      << json.terminal;
}

// A pager of the test's own notes that it ran and with which LESS, passes its input on, and
// notes its end a moment later, so that the notes show whether tmsRecords waited for it.
TEST_F(RecordsOnATerminal, LongOutputGoesThroughThePager) {
  const std::string notes = dir / "pager.notes";
  auto makePager = [&](const std::string& path, const std::string& name) {
    ASSERT_TRUE(testSupport::writeFile(
        path, "#!/bin/sh\nprintf '" + name + " LESS=%s args=%s\\n' \"${LESS-unset}\" \"$*\" >>'" +
                  notes + "'\ncat\nsleep 0.3\necho end >>'" + notes + "'\n"));
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
  };
  makePager(dir / "pager", "pager");
  makePager(dir / "other", "other");
  ASSERT_EQ(0, mkdir((dir / "bin").c_str(), 0755));
  makePager(dir / "bin/less", "less");
  const std::string path = "PATH=" + dir / "bin" + ":" + getenv("PATH");

  const Shown direct = onTerminal({"--no-pager", log}, {"NO_COLOR"});
  ASSERT_TRUE(exitedWell(direct)) << direct.terminal;
  ASSERT_NE(std::string::npos, direct.terminal.find("\x1b[31mError\x1b[0m")) << direct.terminal;

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string ran;  // the notes of the pager that ran; empty: none ran
  } const cases[] = {
      {{log}, {"PAGER=" + dir / "pager", "LESS"}, "pager LESS=FRX args=\nend\n"},
      {{log}, {"PAGER=" + dir / "pager -S", "LESS=S"}, "pager LESS=S args=-S\nend\n"},
      {{log},
       {"TMSRECORDS_PAGER=" + dir / "other", "PAGER=" + dir / "pager"},
       "other LESS=FRX args=\nend\n"},
      {{log}, {"PAGER=" + dir / "pager | cat"}, "pager LESS=FRX args=\nend\n"},  // through sh
      {{log}, {"PAGER", "TMSRECORDS_PAGER", "LESS", path}, "less LESS=FRX args=\nend\n"},
      {{"--no-pager", log}, {"PAGER=" + dir / "pager"}, ""},
      {{log}, {"PAGER="}, ""},
      {{log}, {"PAGER=cat"}, ""},
      {{log}, {"PAGER=" + dir / "missing"}, ""},  // cannot be started: printed directly
      {{"-f", log}, {"PAGER=" + dir / "pager"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env));
    unlink(notes.c_str());
    std::vector<std::string> env = c.env;
    env.push_back("NO_COLOR");
    const bool following = c.args[0] == "-f";
    const Shown shown = onTerminal(c.args, env, following ? "cleared ? bell" : "", notes);
    if (following) {
      EXPECT_TRUE(WIFEXITED(shown.status)) << shown.terminal;
    } else {
      EXPECT_TRUE(exitedWell(shown)) << shown.terminal;
    }
    EXPECT_EQ(c.ran, shown.pagerNotesAtExit);
    // The same text and colours as without a pager.
    EXPECT_EQ(direct.terminal, shown.terminal);
  }
}

TEST_F(RecordsOnATerminal, NoPagerWhenTheOutputIsNoTerminal) {
  const std::string notes = dir / "pager.notes";
  ASSERT_TRUE(testSupport::writeFile(dir / "pager", "#!/bin/sh\necho ran >'" + notes + "'\ncat\n"));
  ASSERT_EQ(0, chmod((dir / "pager").c_str(), 0755));
  testSupport::ChildProcess run({getenv("TMS_RECORDS"), log},
                                testSupport::ChildProcess::Setup::toFiles(
                                    dir / "out", dir / "err", {"PAGER=" + dir / "pager"}));
  ASSERT_TRUE(run.waitFor(60));
  EXPECT_EQ(0, run.exitStatus());
  EXPECT_NE(std::string::npos, testSupport::readFile(dir / "out").find("stalled"));
  EXPECT_EQ("", testSupport::readFile(notes));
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
TEST_F(RecordsOnATerminal, TheTableLinesUpInCells) {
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
  const Shown shown = onTerminal({"--no-pager", log}, {"NO_COLOR"});
  ASSERT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) << shown.terminal;
  EXPECT_NE(std::string::npos, shown.terminal.find("\x1b[31mError\x1b[0m")) << shown.terminal;
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(
      (std::vector<std::string>{
          "TIME (UTC)           PRIORITY   WORKSTATION  LABEL   COMPONENT  TEXT",
          "2005-07-22 12:00:00  Error      wt1          k\xC3\xA4mera  motor      stalled",
          "2005-07-22 12:00:01  Info       " + telescope + "       ccd     motor      dome closed",
          "2005-07-22 12:00:02  Warning    wt2          ccd     m" + replacement + "tor      bad " +
              replacement + " byte"}),
      screenLines(shown.terminal));
}

}  // namespace
