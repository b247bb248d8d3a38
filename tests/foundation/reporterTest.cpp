// The diagnostic reporter: lines joined from pieces, written whole, and never waited for: a
// full pipe or socket, a pipe whose reader has gone, a closed descriptor each cost the line
// (counted), never the caller's time.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "support/reporter.h"
#include "tests/support/capturingReporter.h"

namespace {

// A pipe, both ends closed with the object.
struct Pipe {
  Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC)); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Fills it to the last byte through a non-blocking write end of the test's own.
  void fill() {
    const int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    while (write(fds[1], block, 1) > 0) {
    }
    fcntl(fds[1], F_SETFL, flags);
  }
  std::string drain() {
    std::string text;
    const int flags = fcntl(fds[0], F_GETFL);
    fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    char block[4096];
    for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;) text.append(block, n);
    fcntl(fds[0], F_SETFL, flags);
    return text;
  }
  int fds[2] = {-1, -1};
};

TEST(ReporterTest, JoinsThePiecesIntoOneLine) {
  CapturingReporter captured;
  const std::string arg = "logs/ccd";
  reporter().line(Reporter::Out, "opening source: ", arg);
  reporter().line(Reporter::Out, arg.c_str(), " valid: ", "1");
  reporter().line(Reporter::Err, "tmsTest: ", static_cast<const char*>(nullptr), "x");
  reporter().line(Reporter::Out, "raw:", Reporter::Bytes{"a\0b", 3});
  const std::string longPiece(3000, 'l');  // longer than a line joined on the stack
  reporter().line(Reporter::Out, longPiece, "|");
  EXPECT_EQ("opening source: logs/ccd\nlogs/ccd valid: 1\nraw:" + std::string("a\0b", 3) + "\n" +
                longPiece + "|\n",
            captured.out);
  EXPECT_EQ("tmsTest: x\n", captured.err);
}

TEST(ReporterTest, WritesEachLineToItsDescriptor) {
  Pipe out, err;
  DescriptorReporter lines(out.fds[1], err.fds[1]);
  lines.line(Reporter::Out, "opening: ", "/logs/ccd.2005-07-22");
  lines.line(Reporter::OutDebug, "opening: ", "/logs/ccd.2005-07-22");
  lines.line(Reporter::OutRepeated, "opening: ", "/logs/ccd.2005-07-22");
  lines.line(Reporter::Err, "tmsTest: warning");
  lines.line(Reporter::Warn, "tmsTest: cannot open x");
  lines.line(Reporter::Note, "tmsTest: x opened");
  EXPECT_EQ(
      "opening: /logs/ccd.2005-07-22\nopening: /logs/ccd.2005-07-22\n"
      "opening: /logs/ccd.2005-07-22\n",
      out.drain());
  EXPECT_EQ("tmsTest: warning\ntmsTest: cannot open x\ntmsTest: x opened\n", err.drain());
  EXPECT_EQ(0, lines.linesNotWritten());
}

// Into the journal's stream (JOURNAL_STREAM names its device and inode) each line goes with
// its priority in front; into any other descriptor, and with a JOURNAL_STREAM that names
// nothing open here or is malformed, bare.  Also a line too long to be prefixed on the stack.
// A retry's line that repeats the one before it stays out of the journal, and only there.
TEST(ReporterTest, PrefixesThePriorityOnlyIntoTheJournalsStream) {
  int journal[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, journal));
  struct stat st;
  ASSERT_EQ(0, fstat(journal[0], &st));
  const std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const char* saved = getenv("JOURNAL_STREAM");
  const std::string before = saved != nullptr ? saved : "";
  const std::string longLine(2000, 'l');
  struct Case {
    std::string value;  // of JOURNAL_STREAM
    bool prefixed;      // for journal[0]
  } const cases[] = {{named, true},         {named + "x", false}, {"0:0", false},
                     {named + ":1", false}, {"", false},          {"junk", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("JOURNAL_STREAM", c.value.c_str(), 1);
    EXPECT_EQ(c.prefixed, isJournalStream(journal[0]));
    Pipe other;
    DescriptorReporter lines(journal[0], other.fds[1]);
    lines.line(Reporter::Out, "opening: ", "x");
    lines.line(Reporter::Out, longLine);
    // A retry's "opening: " line: the same text, filed as debug.
    lines.line(Reporter::OutDebug, "opening: ", "x");
    lines.line(Reporter::OutDebug, longLine);
    lines.line(Reporter::OutRepeated, "opening: ", "x");
    lines.line(Reporter::OutRepeated, longLine);
    EXPECT_EQ(0, lines.linesNotWritten()) << "a repeat left out is not a line lost";
    DescriptorReporter errors(other.fds[1], journal[0]);
    errors.line(Reporter::Err, "tmsTest: cannot open x");
    errors.line(Reporter::Warn, "tmsTest: warning: y");
    errors.line(Reporter::Note, "tmsTest: x opened");
    errors.line(Reporter::Out, "into the pipe");
    errors.line(Reporter::OutDebug, "into the pipe too");
    errors.line(Reporter::OutRepeated, "into the pipe as well");
    std::string got;
    char block[8192];
    for (ssize_t n; (n = recv(journal[1], block, sizeof block, MSG_DONTWAIT)) > 0;) {
      got.append(block, static_cast<size_t>(n));
    }
    const std::string p6 = c.prefixed ? "<6>" : "", p3 = c.prefixed ? "<3>" : "",
                      p4 = c.prefixed ? "<4>" : "", p5 = c.prefixed ? "<5>" : "",
                      p7 = c.prefixed ? "<7>" : "";
    const std::string repeats = c.prefixed ? "" : "opening: x\n" + longLine + "\n";
    EXPECT_EQ(p6 + "opening: x\n" + p6 + longLine + "\n" + p7 + "opening: x\n" + p7 + longLine +
                  "\n" + repeats + p3 + "tmsTest: cannot open x\n" + p4 + "tmsTest: warning: y\n" +
                  p5 + "tmsTest: x opened\n",
              got);
    EXPECT_EQ("into the pipe\ninto the pipe too\ninto the pipe as well\n", other.drain());
  }
  if (saved != nullptr) {
    setenv("JOURNAL_STREAM", before.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
  close(journal[0]);
  close(journal[1]);
}

TEST(ReporterTest, AFullPipeCostsTheLineNotTheWait) {
  Pipe out;
  out.fill();
  DescriptorReporter lines(out.fds[1], out.fds[1]);
  lines.line(Reporter::Out, "opening: ", "/logs/ccd.2005-07-22");  // would block if written
  lines.line(Reporter::Err, "tmsTest: warning");
  EXPECT_EQ(2, lines.linesNotWritten());
  // Once the reader has caught up, lines go out again, whole.
  out.drain();
  lines.line(Reporter::Out, "after");
  EXPECT_EQ("after\n", out.drain());
  EXPECT_EQ(2, lines.linesNotWritten());
}

// A pipe takes up to PIPE_BUF bytes at once whenever it takes anything; a longer line might
// be taken only in part, so it goes only into an empty pipe.
TEST(ReporterTest, ALineLongerThanAPipeTakesAtOnceWaitsForAnEmptyPipe) {
  Pipe out;
  DescriptorReporter lines(out.fds[1], out.fds[1]);
  const std::string longLine(PIPE_BUF + 100, 'x');
  lines.line(Reporter::Out, "short");
  lines.line(Reporter::Out, longLine);
  EXPECT_EQ(1, lines.linesNotWritten());
  EXPECT_EQ("short\n", out.drain());
  lines.line(Reporter::Out, longLine);
  EXPECT_EQ(longLine + "\n", out.drain());
  EXPECT_EQ(1, lines.linesNotWritten());
}

TEST(ReporterTest, APipeWithoutReaderOrAClosedDescriptorDropsTheLine) {
  struct sigaction ignore = {}, saved;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &saved));  // as the program does
  Pipe out;
  close(out.fds[0]);
  out.fds[0] = -1;
  DescriptorReporter gone(out.fds[1], 1000);  // 1000: no such descriptor
  gone.line(Reporter::Out, "opening: ", "x");
  gone.line(Reporter::Err, "tmsTest: warning");
  EXPECT_EQ(2, gone.linesNotWritten());
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST(ReporterTest, AFullSocketCostsTheLineNotTheWait) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  char block[4096] = {};
  while (send(pair[0], block, sizeof block, MSG_DONTWAIT) > 0) {
  }
  while (send(pair[0], block, 1, MSG_DONTWAIT) > 0) {
  }
  DescriptorReporter lines(pair[0], pair[0]);
  lines.line(Reporter::Out, "opening: ", "x");
  EXPECT_EQ(1, lines.linesNotWritten());
  close(pair[0]);
  close(pair[1]);
}

TEST(ReporterTest, SaysOnStandardErrorHowManyLinesWereDropped) {
  Pipe out, err;
  out.fill();
  DescriptorReporter lines(out.fds[1], err.fds[1]);
  lines.reportLinesNotWritten();  // nothing dropped: nothing said
  EXPECT_EQ("", err.drain());
  for (int i = 0; i < 3; ++i) lines.line(Reporter::Out, "opening: ", "x");
  lines.reportLinesNotWritten();
  EXPECT_EQ(
      "tmsTest: 3 diagnostic lines could not be written (output full or gone) and were "
      "dropped\n",
      err.drain());
  // Said once: more drops soon after are counted, not said again at once.
  lines.line(Reporter::Out, "opening: ", "x");
  lines.reportLinesNotWritten();
  EXPECT_EQ("", err.drain());
  EXPECT_EQ(4, lines.linesNotWritten());
}

TEST(ReporterTest, TheReporterStreamHandsOnWholeLines) {
  CapturingReporter captured;
  std::ostream& stream = reporterStream(Reporter::Err);
  stream << "tmsTest: cannot watch "
         << "/logs/ccd"
         << " for changes" << std::endl;
  stream << "part" << std::flush;  // no line yet
  EXPECT_EQ("tmsTest: cannot watch /logs/ccd for changes\n", captured.err);
  stream << " two\n";
  EXPECT_EQ("tmsTest: cannot watch /logs/ccd for changes\npart two\n", captured.err);
  EXPECT_EQ("", captured.out);
}

// Each kind of line has its stream, and each stream's lines keep their kind.
TEST(ReporterTest, EachKindOfLineHasAReporterStream) {
  CapturingReporter captured;
  const Reporter::Stream kinds[] = {Reporter::Out, Reporter::OutDebug, Reporter::OutRepeated,
                                    Reporter::Err, Reporter::Warn,     Reporter::Note};
  for (const Reporter::Stream kind : kinds) reporterStream(kind) << "line " << kind << std::endl;
  ASSERT_EQ(6u, captured.lines.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(kinds[i], captured.lines[i].stream);
    EXPECT_EQ("line " + std::to_string(kinds[i]), captured.lines[i].text);
  }
  EXPECT_EQ("line 0\nline 4\nline 5\n", captured.out);
  EXPECT_EQ("line 1\nline 2\nline 3\n", captured.err);
}

}  // namespace
