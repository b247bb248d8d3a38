// Standard output that cannot be written must not stop forwarding: a pipe whose reader has
// gone (no death by SIGPIPE), or a pipe nobody reads (no waiting in a write while healthy
// modules' lines wait).  Diagnostic lines that cannot be written are dropped, and standard
// error says how many.  In -printOnly the raw lines are the product: when their reader has
// gone, the program ends with status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

// The program with standard output the write end of a pipe and standard error a file.
class PipedProgram {
 public:
  enum Reader { ReaderGone, NobodyReads };

  PipedProgram(Reader reader, const std::vector<std::string>& args) {
    int ends[2];
    EXPECT_EQ(0, pipe2(ends, O_CLOEXEC));
    // The smallest pipe there is: a few rounds of "opening: " lines fill it.
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    std::vector<std::string> text{e2e::requiredEnv("TMS_PROGRAM")};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    errPath = files / "stderr";
    pid = fork();
    if (pid == 0) {
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
      setenv("HOST", "ws-out", 1);
      signal(SIGPIPE, SIG_DFL);  // as a shell would start it
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    if (reader == ReaderGone) {
      close(ends[0]);
    } else {
      readEnd = ends[0];
    }
  }
  ~PipedProgram() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (readEnd >= 0) close(readEnd);
  }

  std::string err() const { return e2e::readFile(errPath); }
  bool waitForErr(const std::string& text) const {
    return e2e::waitFor([&] { return err().find(text) != std::string::npos; });
  }
  // True while the program runs; else its wait status is kept.
  bool running() {
    if (pid <= 0) return false;
    if (waitpid(pid, &status, WNOHANG) == 0) return true;
    pid = -1;
    return false;
  }
  int status = 0;

 private:
  TempDir files;
  std::string errPath;
  pid_t pid = -1;
  int readEnd = -1;
};

const char Dropped[] =
    " diagnostic lines could not be written (output full or gone) and were dropped\n";

void expectForwarded(const std::string& file, PipedProgram& program) {
  SyslogOutput syslog;
  const size_t mark = syslog.mark();
  e2e::appendTo(file, "12:00:00.000 [Error] still forwarded\n");
  const std::vector<Record> records = syslog.waitFor(mark, 1);
  ASSERT_EQ(1u, records.size()) << program.err();
  EXPECT_NE(std::string::npos, records[0].text.find(" Error ws-out mod mod still forwarded"));
  EXPECT_TRUE(program.running());
}

TEST(StandardOutputTest, AReaderGoneKillsNothing) {
  TempDir dir;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  PipedProgram program(PipedProgram::ReaderGone, {dir / "mod", dir / "missing"});
  // The start-up lines and each round's "opening: " line for the missing module are dropped.
  ASSERT_TRUE(program.waitForErr(Dropped)) << program.err();
  EXPECT_TRUE(program.running()) << "status " << program.status;
  expectForwarded(file, program);
}

TEST(StandardOutputTest, APipeNobodyReadsHoldsUpNoModule) {
  TempDir dir;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  std::vector<std::string> args{dir / "mod"};
  for (int i = 0; i < 200; ++i) args.push_back(dir / ("missing" + std::to_string(i)));
  PipedProgram program(PipedProgram::NobodyReads, args);
  ASSERT_TRUE(program.waitForErr(Dropped)) << program.err();
  expectForwarded(file, program);
}

TEST(StandardOutputTest, PrintOnlyEndsWithStatusOneWhenItsReaderHasGone) {
  TempDir dir;
  const std::string file = dir / ("mod." + e2e::nightDate());
  e2e::appendTo(file, "");
  PipedProgram program(PipedProgram::ReaderGone, {"-printOnly", dir / "mod"});
  ASSERT_TRUE(program.waitForErr(Dropped)) << program.err();  // its start-up lines
  ASSERT_TRUE(program.running());
  e2e::appendTo(file, "a raw line nobody can read\n");
  ASSERT_TRUE(e2e::waitFor([&] { return !program.running(); }));
  ASSERT_TRUE(WIFEXITED(program.status)) << "ended by signal " << WTERMSIG(program.status);
  EXPECT_EQ(1, WEXITSTATUS(program.status));
  EXPECT_NE(std::string::npos,
            program.err().find("tmsTest: cannot write standard output: Broken pipe; stopping\n"))
      << program.err();
}

}  // namespace
