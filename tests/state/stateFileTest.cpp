// The file of saved read positions: its exact text, paths with any bytes (also read back by a
// shell script), a table of damaged files and of paths that are no file, saves that fail
// (missing or unwritable directory, full file system) without harming the old file, a crash
// in the middle of saving, and the gate that keeps saves to one a second.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "tests/support/tempDir.h"

// Failures show entries as text.
void PrintTo(const SavedPosition& p, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(p.module) << " " << ::testing::PrintToString(p.file)
       << " " << p.identity.device << " " << p.identity.inode << " " << p.offset << "}";
}

namespace {

// A time on the monotonic clock as saveIfDue takes it: milliseconds from an arbitrary start.
int64_t at(std::chrono::milliseconds since) { return since.count(); }


using namespace std::chrono_literals;
using Positions = std::vector<SavedPosition>;

SavedPosition position(const std::string& module, const std::string& file, uint64_t device,
                       uint64_t inode, uint64_t offset) {
  SavedPosition p;
  p.module = module;
  p.file = file;
  p.identity = {device, inode};
  p.offset = offset;
  return p;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0;
}

int lineCount(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// Runs body in a child process, which writes what it observes to the stream; returns that
// text, or a note if the child did not end normally.  For what needs another user or a private
// mount, which the test process must not take on.
std::string inChild(const std::function<void(std::ostream&)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(fds[0]);
    std::ostringstream out;
    body(out);
    const std::string text = out.str();
    const bool ok = write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "[child failed]";
  return text;
}

// In a child: become the unprivileged user, so that permissions count even when the tests run
// as root.  False when that is not possible.
bool becomeNobody() {
  if (geteuid() != 0) return true;
  return setgid(65534) == 0 && setuid(65534) == 0;
}

class StateFileTest : public ::testing::Test {
 protected:
  // Loads path, expecting exactly `expected`; returns the entries.
  Positions load(const std::string& file, int expected) {
    StateFile state(file, report);
    Positions entries{position("stale", "stale", 1, 1, 1)};
    EXPECT_EQ(expected, state.load(entries)) << report.str();
    return entries;
  }

  std::string reported() {
    const std::string text = report.str();
    report.str("");
    return text;
  }

  TempDir dir;
  const std::string path = dir / "state";
  std::ostringstream report;
};

TEST_F(StateFileTest, WritesTheDocumentedText) {
  StateFile state(path, report);
  const Positions entries{
      position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096),
      position("", "-", 0, UINT64_MAX, 0),
      position("a\\b\tc\nd%s\xff", "-x", 7, 8, 9),
  };
  ASSERT_EQ(0, state.save(entries));
  EXPECT_EQ(
      "tmsTest-state 1\n"
      "2049 131 4096 /logs/my\\x20motor /logs/my\\x20motor.2005-07-22\n"
      "0 18446744073709551615 0 - \\x2d\n"
      "7 8 9 a\\\\b\\x09c\\x0ad%s\\xff -x\n"
      "end 3\n",
      contentOf(path));
  EXPECT_FALSE(exists(path + ".tmp"));
  EXPECT_EQ("", reported());

  ASSERT_EQ(0, state.save({}));
  EXPECT_EQ("tmsTest-state 1\nend 0\n", contentOf(path));
  EXPECT_EQ(Positions{}, load(path, StateFile::loaded));
}

TEST_F(StateFileTest, AnyPathComesBackAsItWasSaved) {
  const std::vector<std::string> paths = {
      "",
      "-",
      "--",
      " ",
      "a b",
      " lead",
      "trail ",
      "new\nline",
      "\n",
      "tab\there",
      "back\\slash",
      "\\x41",
      "\\",
      "100%s%n%%",
      "\xff\xfe\x80",
      "caf\xc3\xa9",
      "\x7f\x01\x1b",
      "end 1",
      "tmsTest-state 1",
      std::string("nul\0byte", 8),
      "/var/log/motor.2005-07-22",
  };
  Positions entries;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Each path once as a module and once as a file, beside a plain partner.
    entries.push_back(position(paths[i], "/f" + std::to_string(i), i, i + 1, i * 1000));
    entries.push_back(position("/m" + std::to_string(i), paths[i], ~uint64_t(0) - i, 0, i));
  }
  StateFile state(path, report);
  ASSERT_EQ(0, state.save(entries));
  EXPECT_EQ(entries, load(path, StateFile::loaded));
  EXPECT_EQ("", reported());
  // Every line is one entry: no escaped byte has broken a line.
  EXPECT_EQ(int(entries.size()) + 2, lineCount(contentOf(path)));
}

TEST_F(StateFileTest, AShellScriptReadsTheEntries) {
  const std::string awkward = "/logs/a b\tc\\d%s\xff\xc3\xa9\nz";
  StateFile state(path, report);
  ASSERT_EQ(0, state.save({position("/plain", "/plain.2005-07-22", 1, 2, 3),
                           position(awkward, awkward + ".2005-07-22", 2049, 131, 4096)}));
  const std::string script = "tail -n +2 '" + path +
                             "' | while read -r dev ino off module file; do\n"
                             "  [ \"$dev\" = end ] && break\n"
                             "  echo \"$dev/$ino/$off\" >> '" +
                             dir / "numbers" +
                             "'\n"
                             "  printf '%b' \"$module\" > '" +
                             dir / "module" +
                             "'\n"
                             "  printf '%b' \"$file\" > '" +
                             dir / "file" +
                             "'\n"
                             "done";
  ASSERT_EQ(0, system(("bash -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\"").c_str()));
  EXPECT_EQ("1/2/3\n2049/131/4096\n", contentOf(dir / "numbers"));
  EXPECT_EQ(awkward, contentOf(dir / "module"));
  EXPECT_EQ(awkward + ".2005-07-22", contentOf(dir / "file"));
}

// A damaged file: the entries that can be read are kept, one line says what is wrong, and the
// next save leaves a good file.
struct Damage {
  const char* what;
  std::string content;
  int result;
  std::vector<std::string> kept;  // the modules of the entries kept
  const char* said;               // a piece of the one report line
};

TEST_F(StateFileTest, DamagedFilesKeepWhatCanBeRead) {
  const std::string header = "tmsTest-state 1\n";
  const std::string a = "1 2 3 /a /a.2005-07-22\n";
  const std::string b = "4 5 6 /b /b.2005-07-22\n";
  const std::string good = header + a + b + "end 2\n";
  const std::string huge(1 << 20, 'x');
  std::mt19937 random(7);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = char(random());

  const std::vector<Damage> table = {
      {"empty", "", StateFile::unusable, {}, "the file is empty"},
      {"garbage", garbage, StateFile::unusable, {}, "its first line is not 'tmsTest-state 1'"},
      {"garbage after the header", header + garbage, StateFile::damaged, {}, "cut short"},
      {"cut in the header", "tmsTest-sta", StateFile::unusable, {}, "cut short in its first line"},
      {"header without newline", "tmsTest-state 1", StateFile::unusable, {}, "first line"},
      {"another version",
       "tmsTest-state 2\n" + a + "end 1\n",
       StateFile::unusable,
       {},
       "first line is not"},
      {"blank first line", "\n" + header + a + "end 1\n", StateFile::unusable, {}, "first line"},
      {"header only", header, StateFile::damaged, {}, "the file is cut short; 0 kept"},
      {"no end line", header + a + b, StateFile::damaged, {"/a", "/b"}, "cut short; 2 kept"},
      {"cut in the second entry",
       good.substr(0, header.size() + a.size() + 14),
       StateFile::damaged,
       {"/a"},
       "cut short; 1 kept"},
      {"cut in the end line",
       good.substr(0, good.size() - 2),
       StateFile::damaged,
       {"/a", "/b"},
       "cut short"},
      {"end line without newline",
       good.substr(0, good.size() - 1),
       StateFile::damaged,
       {"/a", "/b"},
       "cut short"},
      {"an entry missing",
       header + a + "end 2\n",
       StateFile::damaged,
       {"/a"},
       "its end line counts 2, but 1 entry lines are there"},
      {"a garbage line",
       header + a + "garbage\n" + b + "end 3\n",
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 3); 2 kept"},
      {"a line after the end",
       good + a,
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 5)"},
      {"a huge line",
       header + a + huge + "\n" + b + "end 3\n",
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 3)"},
      {"a huge unfinished line", header + a + huge, StateFile::damaged, {"/a"}, "cut short"},
      {"a huge first line", huge + "\n" + a, StateFile::unusable, {}, "first line"},
      {"a huge file without newline",
       huge + huge,
       StateFile::unusable,
       {},
       "its first line is not"},
      {"a module twice",
       header + a + "7 8 9 /a /other\n" + b + "end 3\n",
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 3)"},
      {"bad fields",
       header + a +
           "1 2 3 /c\n"                        // four fields
           "1 2 3 /c /c x\n"                   // six
           "1 2 3  /c /c\n"                    // an empty field
           "1 2 3 /c /c \n"                    // a trailing blank
           " 1 2 3 /c /c\n"                    // a leading blank
           "1 2 3 /c /c\r\n"                   // a carriage return
           "1\t2 3 /c /c\n"                    // a tab
           "-1 2 3 /c /c\n"                    // a sign
           "+1 2 3 /c /c\n"                    // a sign
           "1 2 18446744073709551616 /c /c\n"  // past 64 bits
           "1 2 0x10 /c /c\n"                  // not decimal
           "1 2 3 /c\\q /c\n"                  // unknown escape
           "1 2 3 /c\\x4 /c\n"                 // one hex digit
           "1 2 3 /c\\xg0 /c\n"                // not hex
           "1 2 3 /c /c\\\n"                   // a lone backslash at the end
           "1 2 3 /c\xff /c\n"                 // a raw byte that is escaped
           "end 2\n",
       StateFile::damaged,
       {"/a"},
       "16 unreadable lines (the first is line 3)"},
      {"a bad end line",
       header + a + "end two\n" + "end 1\n",
       StateFile::damaged,
       {"/a"},
       "1 unreadable line (the first is line 3), its end line counts 1, but 2 entry lines are "
       "there"},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    writeFile(path, d.content);
    const Positions entries = load(path, d.result);
    std::vector<std::string> modules;
    for (const SavedPosition& p : entries) modules.push_back(p.module);
    EXPECT_EQ(d.kept, modules);
    const std::string said = reported();
    EXPECT_EQ(1, lineCount(said)) << said;
    EXPECT_NE(std::string::npos, said.find("tmsTest: ")) << said;
    EXPECT_NE(std::string::npos, said.find(path)) << said;
    EXPECT_NE(std::string::npos, said.find(d.said)) << said;

    StateFile state(path, report);
    ASSERT_EQ(0, state.save(entries));
    EXPECT_EQ(entries, load(path, StateFile::loaded));
    EXPECT_EQ("", reported());
  }
}

TEST_F(StateFileTest, KeptEntriesHoldTheirValues) {
  writeFile(path,
            "tmsTest-state 1\n2049 131 4096 /logs/my\\x20motor /logs/my\\x20motor.2005-07-22\n"
            "junk\n");
  const Positions entries = load(path, StateFile::damaged);
  EXPECT_EQ(Positions{position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096)},
            entries);
}

TEST_F(StateFileTest, WhatIsNoFileIsNamedInOneLine) {
  struct Case {
    const char* what;
    std::string path;
    int result;
    std::string said;
  };
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  mkdir((dir / "directory").c_str(), 0700);
  writeFile(dir / "plain", "x");
  const std::vector<Case> table = {
      {"missing", dir / "missing", StateFile::noFile,
       "tmsTest: no saved positions in " + dir / "missing" +
           " yet; every module starts at the end of its file\n"},
      {"a directory", dir / "directory", StateFile::unusable,
       "tmsTest: cannot use the saved positions in " + dir / "directory" +
           ": Is a directory; every module starts at the end of its file\n"},
      {"a named pipe", fifo, StateFile::unusable,
       "tmsTest: cannot use the saved positions in " + fifo +
           ": not a regular file; every module starts at the end of its file\n"},
      {"below a plain file", dir / "plain/state", StateFile::unusable,
       "tmsTest: cannot use the saved positions in " + dir / "plain/state" +
           ": Not a directory; every module starts at the end of its file\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Positions{}, load(c.path, c.result));
    EXPECT_EQ(c.said, reported());
  }
}

TEST_F(StateFileTest, AFileThatCannotBeReadIsNamedInOneLine) {
  StateFile(path, report).save({position("/a", "/a.1", 1, 2, 3)});
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions entries;
    const int result = state.load(entries);
    out << result << " " << entries.size();
  });
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("tmsTest: cannot use the saved positions in " + path +
                ": Permission denied; every module starts at the end of its file\n-2 0",
            seen);
}

// Saves that fail leave the old file whole and no temporary file; the first failure and the
// first success after it are reported, once each.
TEST_F(StateFileTest, ASaveIntoAMissingDirectoryFailsUntilItIsThere) {
  const std::string inside = dir / "later/state";
  StateFile state(inside, report);
  const Positions entries{position("/a", "/a.1", 1, 2, 3)};
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ("tmsTest: cannot save positions to " + inside + ": creating " + inside +
                ".tmp: No such file or directory; forwarding goes on\n",
            reported());

  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0700));
  EXPECT_EQ(0, state.save(entries));
  EXPECT_EQ(0, state.save(entries));
  EXPECT_EQ("tmsTest: positions saved to " + inside + " again\n", reported());
  EXPECT_EQ(entries, load(inside, StateFile::loaded));

  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ(1, lineCount(reported()));
}

TEST_F(StateFileTest, ASaveOverADirectoryLeavesNoTemporaryFile) {
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  writeFile(path + "/inside", "x");
  StateFile state(path, report);
  EXPECT_EQ(-1, state.save({position("/a", "/a.1", 1, 2, 3)}));
  EXPECT_FALSE(exists(path + ".tmp"));
  EXPECT_EQ("x", contentOf(path + "/inside"));
  const std::string said = reported();
  EXPECT_EQ(1, lineCount(said));
  EXPECT_NE(std::string::npos, said.find("cannot save positions to " + path + ": renaming"))
      << said;
}

TEST_F(StateFileTest, ASaveIntoAReadOnlyDirectoryLeavesTheOldFile) {
  const Positions old{position("/a", "/a.1", 1, 2, 3)};
  ASSERT_EQ(0, StateFile(path, report).save(old));
  const std::string oldText = contentOf(path);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
  ASSERT_EQ(0, chmod(path.c_str(), 0666));  // the file itself would let anyone write
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    const int first = state.save({position("/a", "/a.1", 1, 2, 99)});
    const int second = state.save({position("/a", "/a.1", 1, 2, 100)});
    out << first << "\n" << second << "\n";
  });
  chmod(dir.path().c_str(), 0700);
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("tmsTest: cannot save positions to " + path + ": creating " + path +
                ".tmp: Permission denied; forwarding goes on\n-1\n-1\n",
            seen);
  EXPECT_EQ(oldText, contentOf(path));
  EXPECT_FALSE(exists(path + ".tmp"));
}

// A full file system, on a small file system of our own in a private mount namespace.
TEST_F(StateFileTest, ASaveOnAFullFileSystemLeavesTheOldFile) {
  const std::string seen = inChild([&](std::ostream& out) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      return void(out << "no private mount");
    }
    const Positions old{position("/a", "/a.1", 1, 2, 3)};
    const Positions fresh{position("/a", "/a.1", 1, 2, 4)};
    StateFile state(path, out);
    // Each result goes out after what the call reported.
    const auto saved = [&](const char* what, const Positions& entries) {
      const int result = state.save(entries);
      out << what << " " << result << "\n";
    };
    saved("old", old);
    const std::string oldText = contentOf(path);
    // Fill every block.
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    saved("full", fresh);
    saved("full", fresh);
    out << "old kept " << (contentOf(path) == oldText) << "\n";
    out << "temporary " << exists(path + ".tmp") << "\n";
    unlink((dir / "filler").c_str());
    saved("room", fresh);
    out << "fresh kept " << (contentOf(path) != oldText) << "\n";
  });
  if (seen == "no private mount") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(
      "old 0\n"
      "tmsTest: cannot save positions to " +
          path + ": writing " + path +
          ".tmp: No space left on device; forwarding goes on\n"
          "full -1\nfull -1\nold kept 1\ntemporary 0\n"
          "tmsTest: positions saved to " +
          path + " again\nroom 0\nfresh kept 1\n",
      seen);
}

// A process killed at any moment of saving leaves the old or the new file whole.
TEST_F(StateFileTest, AKilledSaveLeavesAWholeFile) {
  // Big enough that writing it takes more than one system call.
  Positions first, second;
  for (int i = 0; i < 2000; ++i) {
    first.push_back(
        position("/module/" + std::to_string(i), "/file/" + std::to_string(i), 1, i, 0));
    second.push_back(
        position("/module/" + std::to_string(i), "/file/" + std::to_string(i), 2, i, 7));
  }
  ASSERT_EQ(0, StateFile(path, report).save(first));
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::ostringstream quiet;
      StateFile state(path, quiet);
      (void)!write(ready[1], "r", 1);
      for (;;) {
        state.save(second);
        state.save(first);
      }
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    usleep(rng() % 20000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));

    StateFile state(path, report);
    Positions entries;
    ASSERT_EQ(StateFile::loaded, state.load(entries)) << reported();
    EXPECT_TRUE(entries == first || entries == second);
  }
  // A temporary file a killed save left behind does not hinder the next one.
  StateFile state(path, report);
  ASSERT_EQ(0, state.save(second));
  EXPECT_EQ(second, load(path, StateFile::loaded));
  EXPECT_EQ("", reported());
}

// The gate: a save only when a position moved and a second has passed since the last try.
// Each expected write is checked by removing the file and seeing it come back.
TEST_F(StateFileTest, SavesAtMostOnceASecondAndOnlyWhenSomethingMoved) {
  StateFile state(path, report);
  
  const Positions start{position("/a", "/a.1", 1, 2, 100), position("/b", "/b.1", 1, 3, 0)};
  Positions now = start;

  EXPECT_EQ(1, state.saveIfDue(now, at(10s)));
  EXPECT_EQ(start, load(path, StateFile::loaded));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, at(20s)));  // nothing moved
  EXPECT_FALSE(exists(path));

  now[1].offset = 50;
  EXPECT_EQ(1, state.saveIfDue(now, at(21s)));
  EXPECT_EQ(now, load(path, StateFile::loaded));
  unlink(path.c_str());
  now[0].offset = 200;
  EXPECT_EQ(0, state.saveIfDue(now, at(21s + 999ms)));  // too soon
  EXPECT_FALSE(exists(path));
  now[0].file = "/a.2";  // a new night's file, from its start
  now[0].offset = 0;
  EXPECT_EQ(1, state.saveIfDue(now, at(22s)));
  EXPECT_EQ(now, load(path, StateFile::loaded));

  // The save at the stop does not wait.
  now[1].offset = 60;
  EXPECT_EQ(0, state.save(now));
  EXPECT_EQ(now, load(path, StateFile::loaded));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, at(30s)));
  EXPECT_FALSE(exists(path));
  EXPECT_EQ("", reported());
}

TEST_F(StateFileTest, LoadedPositionsNeedNoSaveAndFailedSavesAreRetriedASecondLater) {
  const Positions saved{position("/a", "/a.1", 1, 2, 100)};
  ASSERT_EQ(0, StateFile(path, report).save(saved));
  StateFile state(path, report);
  Positions now;
  ASSERT_EQ(StateFile::loaded, state.load(now));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, 0));
  EXPECT_FALSE(exists(path));

  const std::string inside = dir / "later/state";
  StateFile later(inside, report);
  
  EXPECT_EQ(-1, later.saveIfDue(now, 0));
  EXPECT_EQ(0, later.saveIfDue(now, at(500ms)));
  EXPECT_EQ(-1, later.saveIfDue(now, at(1s)));
  EXPECT_EQ(1, lineCount(reported()));
  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0700));
  EXPECT_EQ(0, later.saveIfDue(now, at(1500ms)));
  EXPECT_EQ(1, later.saveIfDue(now, at(2s)));
  EXPECT_EQ("tmsTest: positions saved to " + inside + " again\n", reported());
  EXPECT_EQ(saved, load(inside, StateFile::loaded));
}

// The cost, seen by strace in a second run of this test: a round where nothing moved makes no
// system call at all, and a save makes one creation, one write, one flush and one rename.
void tracedRounds(const std::string& where) {
  std::ostringstream report;
  StateFile state(where + "/state", report);
  
  Positions entries;
  for (int i = 0; i < 100; ++i) {
    entries.push_back(position("/logs/module" + std::to_string(i),
                               "/logs/module" + std::to_string(i) + ".2005-07-22", 2049, i, 0));
  }
  state.saveIfDue(entries, 0);
  access((where + "/quiet-begin").c_str(), F_OK);
  for (int second = 1; second <= 100; ++second) state.saveIfDue(entries, at(second * 1s));
  access((where + "/quiet-end").c_str(), F_OK);
  entries[7].offset = 4096;
  access((where + "/busy-begin").c_str(), F_OK);
  state.saveIfDue(entries, at(200s));
  access((where + "/busy-end").c_str(), F_OK);
}

// The names of the system calls made between the two marks.
std::vector<std::string> callsBetween(const std::string& trace, const std::string& begin,
                                      const std::string& end) {
  std::istringstream lines(trace);
  std::string line;
  std::vector<std::string> calls;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.find(begin) != std::string::npos) {
      inside = true;
    } else if (line.find(end) != std::string::npos) {
      break;
    } else if (inside) {
      // strace pads a short PID with blanks: "123   openat(...".
      const size_t nameBegin = line.find_first_not_of(' ', line.find(' '));
      calls.push_back(line.substr(nameBegin, line.find('(') - nameBegin));
    }
  }
  return calls;
}

TEST_F(StateFileTest, AQuietRoundCallsNothingAndASaveWritesFlushesAndRenamesOnce) {
  if (const char* where = getenv("TMS_STATE_TRACE_DIR")) return tracedRounds(where);
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The leak check cannot run under a tracer; the untraced run still makes it.
  const std::string command = "TMS_STATE_TRACE_DIR='" + dir.path() +
                              "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\""
                              " strace -f -qq -o '" +
                              dir / "trace" + "' '" + self +
                              "' --gtest_filter=StateFileTest."
                              "AQuietRoundCallsNothingAndASaveWritesFlushesAndRenamesOnce"
                              " >/dev/null 2>&1";
  ASSERT_EQ(0, system(command.c_str()));
  const std::string trace = contentOf(dir / "trace");
  ASSERT_NE(std::string::npos, trace.find("busy-end")) << trace;
  EXPECT_EQ(std::vector<std::string>{}, callsBetween(trace, "quiet-begin", "quiet-end"));
  const std::vector<std::string> busy = {"openat", "write", "fsync", "close", "rename"};
  EXPECT_EQ(busy, callsBetween(trace, "busy-begin", "busy-end"));
}

}  // namespace
