// Under a service manager, standard output and error are one stream socket into the journal,
// and JOURNAL_STREAM names it ("<device>:<inode>").  There every diagnostic line carries its
// priority in front ("<6>" info, "<5>" notice, "<4>" warning, "<3>" err; "<7>" debug for the
// "opening: " line of a retry), which the journal takes off, so the text stays as elsewhere;
// a retry that tries the same file as the failed open before it writes nothing there.
// Anywhere else (JOURNAL_STREAM unset or naming another file) the lines go out bare, every
// retry's included.  A socket pair stands in for the journal: the test reads what arrives on
// it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/e2e.h"

namespace {

using e2e::TempDir;

// Everything the program writes into the socket until what has arrived is enough (or 30 s
// passed), then until it ends after SIGTERM.
std::string readUntilStopped(int fd, testSupport::ChildProcess& program,
                             const std::function<bool(const std::string&)>& enough) {
  std::string text;
  char buffer[4096];
  for (int waited = 0; !enough(text) && waited < 300; ++waited) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  program.stop();
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(JournalStreamTest, LinesCarryTheirPriorityOnlyIntoTheJournalsStream) {
  TempDir dir;
  // "-x": an argument taken as a module path (a warning); d's daily file is a directory (a
  // failure: that module is not followed).
  const std::string directory = dir / ("d." + e2e::nightDate());
  ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
  const std::string notFollowed =
      "tmsTest: " + directory + " is a directory, not a regular file; not followed";

  struct Case {
    const char* name;
    bool journal;    // JOURNAL_STREAM names the socket
    bool elsewhere;  // JOURNAL_STREAM is set but names another file
  } const cases[] = {
      {"journal", true, false}, {"other file", false, true}, {"unset", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    struct stat st;
    ASSERT_EQ(0, fstat(c.elsewhere ? 0 : pair[1], &st));
    testSupport::ChildProcess::Setup setup;
    setup.out = setup.err = pair[1];
    setup.cwd = dir.path();
    // A first start with a state file: news that asks for nothing, a notice.
    const std::string positions = dir / (std::string("positions ") + c.name);
    setup.env = {"JOURNAL_STREAM", "TMS_STATE_FILE=" + positions};
    if (c.journal || c.elsewhere) {
      setup.env[0] =
          "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    testSupport::ChildProcess program({e2e::requiredEnv("TMS_PROGRAM"), "-x", dir / "d"}, setup);
    close(pair[1]);
    ASSERT_TRUE(program.started());
    // The start-up lines, and a retry of d a second later (which the journal does not get:
    // there, three seconds are given to the retries).
    const std::string opening = "opening: " + directory;
    const auto started = std::chrono::steady_clock::now();
    const std::string text = readUntilStopped(pair[0], program, [&](const std::string& got) {
      const size_t first = got.find(opening + "\n");
      if (got.find(dir / "d valid: 0\n") == std::string::npos || first == std::string::npos) {
        return false;
      }
      if (c.journal) return std::chrono::steady_clock::now() - started > std::chrono::seconds(3);
      return got.find(opening + "\n", first + opening.size()) != std::string::npos;
    });
    close(pair[0]);

    const std::string lines[][2] = {
        {"<6>", "opening source: -x"},
        {"<6>", "-x valid: 0"},
        {"<4>", "tmsTest: '-x' is taken as a module path; no such module file"},
        {"<6>", "opening source: " + (dir / "d")},
        {"<3>", notFollowed},
        {"<6>", (dir / "d") + " valid: 0"},
        {"<5>", "tmsTest: no saved positions in " + positions +
                    " yet; every module starts at the end of its file"},
    };
    const std::vector<std::string> got = linesOf(text);
    // The first open's "opening: " line is info as ever; the retries of the same file add
    // nothing to the journal.
    if (c.journal) {
      EXPECT_EQ(1, std::count(got.begin(), got.end(), "<6>" + opening)) << text;
      EXPECT_EQ(0, std::count(got.begin(), got.end(), "<7>" + opening)) << text;
    } else {
      EXPECT_LE(2, std::count(got.begin(), got.end(), opening)) << text;
    }
    for (const auto& line : lines) {
      const std::string wanted = c.journal ? line[0] + line[1] : line[1];
      EXPECT_EQ(1, std::count(got.begin(), got.end(), wanted)) << wanted << "\nin:\n" << text;
    }
    // No line without its priority, and none with one where the journal is not listening.
    for (const std::string& line : got) {
      const bool prefixed = line.size() > 3 && line[0] == '<' && line[2] == '>';
      EXPECT_EQ(c.journal, prefixed) << line;
    }
  }
}

// A module whose file stays missing is tried every second.  Into the journal its "opening: "
// line goes once for each file it names, however many retries find it missing: the first
// open's at info, the next night's (the first retry that names it) at debug.  Into a pipe
// every retry writes its line, as ever.  Both programs run side by side on a clock faked to
// start five seconds before noon, when the night and with it the file tried change; the
// pipe's retries show how many the journal's program made meanwhile.
class RetryLinesTest : public e2e::FakedClockTest {
 protected:
  // Starts the program on module m with both its standard streams into fd; JOURNAL_STREAM
  // names fd when journal is true, and is unset otherwise.
  std::unique_ptr<testSupport::ChildProcess> start(int fd, bool journal) {
    testSupport::ChildProcess::Setup setup;
    setup.out = setup.err = fd;
    setup.cwd = dir.path();
    std::string named = "JOURNAL_STREAM";
    if (journal) {
      struct stat st;
      EXPECT_EQ(0, fstat(fd, &st));
      named += "=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    setup.env = environment({"FAKETIME=@2005-07-22 11:59:55", named, "TMS_STATE_FILE"});
    return std::make_unique<testSupport::ChildProcess>(
        std::vector<std::string>{e2e::requiredEnv("TMS_PROGRAM"), dir / "m"}, setup);
  }
};

// Appends what is waiting on fd (non-blocking) to text.
void readWaiting(int fd, std::string& text) {
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
}

TEST_F(RetryLinesTest, AMissingModulesLineGoesIntoTheJournalOncePerFileItNames) {
  int journal[2], plain[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, journal));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, plain));
  std::unique_ptr<testSupport::ChildProcess> intoJournal = start(journal[1], true);
  std::unique_ptr<testSupport::ChildProcess> intoPipe = start(plain[1], false);
  close(journal[1]);
  close(plain[1]);
  ASSERT_TRUE(intoJournal->started() && intoPipe->started());

  const std::string before = "opening: " + (dir / "m.2005-07-21");  // the night until noon
  const std::string after = "opening: " + (dir / "m.2005-07-22");
  std::string journalText, pipeText;
  // Until the program on the pipe has retried the new night's file three times (and a little
  // longer, so that the other one has surely done as many).
  const bool retried = e2e::waitFor([&] {
    readWaiting(journal[0], journalText);
    readWaiting(plain[0], pipeText);
    return e2e::occurrences(pipeText, after + "\n") >= 3;
  });
  usleep(1500 * 1000);
  intoJournal->stop();
  intoPipe->stop();
  readWaiting(journal[0], journalText);
  readWaiting(plain[0], pipeText);
  close(journal[0]);
  close(plain[0]);
  ASSERT_TRUE(retried) << pipeText;

  const std::vector<std::string> journalLines = linesOf(journalText);
  const auto inJournal = [&](const std::string& line) {
    return std::count(journalLines.begin(), journalLines.end(), line);
  };
  EXPECT_EQ(1, inJournal("<6>" + before)) << journalText;
  EXPECT_EQ(0, inJournal("<7>" + before)) << journalText;
  EXPECT_EQ(1, inJournal("<7>" + after)) << journalText;
  EXPECT_EQ(0, inJournal("<6>" + after)) << journalText;
  EXPECT_EQ(2u, e2e::occurrences(journalText, "opening: ")) << journalText;
  EXPECT_EQ(1, inJournal("<6>" + (dir / "m") + " valid: 0")) << journalText;

  // On the pipe: the first open and a retry every second, on either side of noon, bare.
  EXPECT_LE(3u, e2e::occurrences(pipeText, before + "\n")) << pipeText;
  EXPECT_LE(3u, e2e::occurrences(pipeText, after + "\n")) << pipeText;
  for (const std::string& line : linesOf(pipeText)) EXPECT_NE('<', line[0]) << line;
  std::cout << "  sample (into the journal):\n" << journalText;
}

}  // namespace
