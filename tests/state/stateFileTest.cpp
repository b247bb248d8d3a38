// The file of where each module stands: its exact text, paths and content checks with any
// bytes (also read back by a shell script), the version before, tables of damaged files, of
// files that are not state files (never written) and of paths that are no file, the lock that
// keeps a second program off from the load on (through a link too) or the path refused when no
// file can be made there, updates in place and a kill in the middle of them, saves that fail
// (a directory gone or unwritable, full file system) without harming the old file, a crash in
// the middle of saving, and the gate that keeps saves to one a second.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "support/moduleStanding.h"
#include "tests/support/tempDir.h"

// Failures show standings as text.
void PrintTo(const ModuleStanding& s, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(s.module) << " night " << s.waitingNight;
  for (const KeptFile& f : s.files) {
    *out << " [" << ::testing::PrintToString(f.path) << " " << f.position.file.device << " "
         << f.position.file.inode << " " << f.position.offset << " head "
         << ::testing::PrintToString(std::string(f.check.head, f.check.headLength)) << " tail "
         << ::testing::PrintToString(std::string(f.check.tail, f.check.tailLength)) << "]";
  }
  *out << "}";
}

namespace {

// A time on the monotonic clock as saveIfDue takes it: milliseconds from an arbitrary start.
int64_t at(std::chrono::milliseconds since) { return since.count(); }

using namespace std::chrono_literals;
using Positions = std::vector<ModuleStanding>;

KeptFile kept(const std::string& file, uint64_t device, uint64_t inode, int64_t offset,
              const std::string& head = "", const std::string& tail = "") {
  KeptFile k;
  k.path = file;
  k.position.file = {device, inode};
  k.position.offset = offset;
  std::memcpy(k.check.head, head.data(), head.size());
  k.check.headLength = uint8_t(head.size());
  std::memcpy(k.check.tail, tail.data(), tail.size());
  k.check.tailLength = uint8_t(tail.size());
  return k;
}

// A module following one file, without a content check (as a version 1 entry reads).
ModuleStanding position(const std::string& module, const std::string& file, uint64_t device,
                        uint64_t inode, int64_t offset) {
  ModuleStanding s;
  s.module = module;
  s.files.push_back(kept(file, device, inode, offset));
  return s;
}

// count modules "/module/<i>", each at offset in its file "/file/<i>" (device, inode i).
Positions numberedModules(int count, uint64_t device, int64_t offset) {
  Positions entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(position("/module/" + std::to_string(i), "/file/" + std::to_string(i),
                               device, static_cast<uint64_t>(i), offset));
  }
  return entries;
}

// Runs work in a child process and kills the child with SIGKILL at a random moment (up to 20 ms)
// after work has called started(); work never returns.
void killAtRandom(std::mt19937& rng,
                  const std::function<void(const std::function<void()>& started)>& work) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    work([&ready] { (void)!write(ready[1], "r", 1); });
    _exit(3);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the child never started its work";
  close(ready[0]);
  usleep(rng() % 20000);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
}

ModuleStanding waiting(const std::string& module, long night) {
  ModuleStanding s;
  s.module = module;
  s.waitingNight = night;
  return s;
}

int64_t& offsetOf(ModuleStanding& s, size_t file = 0) { return s.files[file].position.offset; }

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
  // Loads file as a start does (taking its lock for as long as the load), expecting exactly
  // `expected`; returns the standings.
  Positions load(const std::string& file, int expected) {
    StateFile state(file, report);
    Positions entries{position("stale", "stale", 1, 1, 1)};
    EXPECT_EQ(expected, state.load(entries)) << report.str();
    return entries;
  }

  // What the file at file holds, read from a copy: the file itself may be locked by a
  // StateFile of the test.
  Positions inFile(const std::string& file) {
    const std::string copy = dir / "copy-of-the-file";
    writeFile(copy, contentOf(file));
    Positions entries = load(copy, StateFile::loaded);
    unlink(copy.c_str());
    return entries;
  }

  std::string reported() {
    const std::string text = report.str();
    report.str("");
    return text;
  }

  // Loads state as a start does, so that it holds its file locked and may write it; the line
  // the load writes when there is no file yet is dropped.
  void lock(StateFile& state) {
    Positions entries;
    const int result = state.load(entries);
    EXPECT_TRUE(result == StateFile::noFile || result == StateFile::loaded) << report.str();
    EXPECT_TRUE(state.writable());
    reported();
  }

  // Writes entries to file as a program started on it would.
  int saveTo(const std::string& file, const Positions& entries) {
    StateFile state(file, report);
    lock(state);
    return state.save(entries);
  }

  // The names in the directory that begin with the state file's name and are not it.
  std::vector<std::string> besides() {
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.path().c_str())) {
      while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "state" && name.compare(0, 5, "state") == 0) names.push_back(name);
      }
      closedir(listing);
    }
    return names;
  }

  TempDir dir;
  const std::string path = dir / "state";
  std::ostringstream report;
};

std::string dots(int count) { return std::string(size_t(count), '.'); }

TEST_F(StateFileTest, WritesTheDocumentedText) {
  StateFile state(path, report);
  lock(state);
  ModuleStanding twoFiles = position("/m2", "/m2.2005-07-22", 5, 6, 3);
  twoFiles.files[0].check = kept("", 0, 0, 0, "x\n", "y\n").check;
  twoFiles.files.push_back(kept("/m2.2005-07-21", 5, 4, 70, "old\n", "late\n"));
  Positions entries{
      position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096),
      position("", "-", 0, UINT64_MAX, 0),
      position("a\\b\tc\nd%s\xff", "-x", 7, 8, 9),
      waiting("/logs/cold", 12986),
      twoFiles,
  };
  entries[0].files[0].check = kept("", 0, 0, 0, "12:00 first\n", "\xff\n").check;
  ASSERT_EQ(0, state.save(entries));
  EXPECT_EQ(
      "tmsTest-state 2\n"
      "module - /logs/my\\x20motor\n"
      "file 00000000000000004096 ff0a" +
          dots(60) +
          " 2049 131 12:00\\x20first\\x0a /logs/my\\x20motor.2005-07-22\n"
          "module - -\n"
          "file 00000000000000000000 " +
          dots(64) +
          " 0 18446744073709551615 - \\x2d\n"
          "module - a\\\\b\\x09c\\x0ad%s\\xff\n"
          "file 00000000000000000009 " +
          dots(64) +
          " 7 8 - -x\n"
          "module 12986 /logs/cold\n"
          "module - /m2\n" +
          // padding: the next line's start, offset and tail would straddle the first 512 bytes
          std::string(21, ' ') + "\n" + "file 00000000000000000003 790a" + dots(60) +
          " 5 6 x\\x0a /m2.2005-07-22\n"
          "file 00000000000000000070 6c6174650a" +
          dots(54) +
          " 5 4 old\\x0a /m2.2005-07-21\n"
          "end 10\n",
      contentOf(path));
  EXPECT_EQ(std::vector<std::string>{}, besides());
  EXPECT_EQ("", reported());
  EXPECT_EQ(entries, inFile(path));

  ASSERT_EQ(0, state.save({}));
  EXPECT_EQ("tmsTest-state 2\nend 0\n", contentOf(path));
  EXPECT_EQ(Positions{}, inFile(path));
}

// Any bytes in a module's path, a file's path and the check's samples come back as they were,
// and no offset, tail or start of a "file" line straddles a block of 512 bytes.
TEST_F(StateFileTest, AnyPathAndCheckComesBackAsItWasSaved) {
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
      "module - x",
      "file 1",
      "tmsTest-state 2",
      std::string("nul\0byte", 8),
      "/var/log/motor.2005-07-22",
      std::string(300, 'p'),
  };
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += char(b);
  Positions entries;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Each path once as a module and once as a file, beside a plain partner.
    entries.push_back(position(paths[i], "/f" + std::to_string(i), i, i + 1, int64_t(i) * 1000));
    entries.push_back(position("/m" + std::to_string(i), paths[i], ~uint64_t(0) - i, 0, i));
    // Samples of every length, of every byte.
    const size_t head = std::min<size_t>(paths[i].size(), ContentCheck::HeadBytes);
    const size_t tail = i % (ContentCheck::TailBytes + 1);
    entries.back().files.push_back(kept(paths[i] + ".old", 3, i, INT64_MAX,
                                        paths[i].substr(0, head),
                                        everyByte.substr(i * 7 % 200, tail)));
  }
  entries.push_back(position("/full checks", "/f", 1, 2, 3));
  entries.back().files[0].check =
      kept("", 0, 0, 0, everyByte.substr(0, 64), everyByte.substr(224, 32)).check;
  entries.back().files[0].position.offset = 32;
  entries.push_back(waiting("/waiting", 0));
  entries.push_back(waiting("/nothing", -1));
  StateFile state(path, report);
  lock(state);
  ASSERT_EQ(0, state.save(entries));
  EXPECT_EQ(entries, inFile(path));
  EXPECT_EQ("", reported());

  const std::string text = contentOf(path);
  int files = 0, modules = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, 5, "file ") == 0) {
      ++files;
      EXPECT_LE(at % 512 + 5 + 20 + 1 + 64, 512u) << "a file line at " << at;
    } else if (text.compare(at, 7, "module ") == 0) {
      ++modules;
    }
  }
  EXPECT_EQ(int(entries.size()), modules);
  EXPECT_EQ(int(3 * paths.size() + 1), files);
}

TEST_F(StateFileTest, AShellScriptReadsTheStandings) {
  const std::string awkward = "/logs/a b\tc\\d%s\xff\xc3\xa9\nz";
  StateFile state(path, report);
  lock(state);
  Positions entries{position("/plain", "/plain.2005-07-22", 1, 2, 3),
                    position(awkward, awkward + ".2005-07-22", 2049, 131, 4096),
                    waiting("/cold", 12986)};
  entries[1].files[0].check = kept("", 0, 0, 0, "first\n", "last\n").check;
  ASSERT_EQ(0, state.save(entries));
  const std::string script = "tail -n +2 '" + path +
                             "' | while read -r kind a b c d e f; do\n"
                             "  case \"$kind\" in\n"
                             "    module) echo \"module $a\" >> '" +
                             dir / "numbers" + "'; printf '%b' \"$b\" > '" + dir / "module" +
                             "' ;;\n"
                             "    file) echo \"$((10#$a)) $c/$d\" >> '" +
                             dir / "numbers" + "'; printf '%b' \"$f\" > '" + dir / "file" +
                             "' ;;\n"
                             "  esac\n"
                             "done";
  ASSERT_EQ(0, system(("bash -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\"").c_str()));
  EXPECT_EQ("module -\n3 1/2\nmodule -\n4096 2049/131\nmodule 12986\n", contentOf(dir / "numbers"));
  EXPECT_EQ("/cold", contentOf(dir / "module"));
  EXPECT_EQ(awkward + ".2005-07-22", contentOf(dir / "file"));
}

// A damaged file: the standings that can be read are kept, one line says what is wrong, and the
// next save leaves a good file.
struct Damage {
  const char* what;
  std::string content;
  int result;
  std::vector<std::string> kept;  // the modules of the standings kept
  const char* said;               // a piece of the one report line
};

// Writes d's content at the state's path and loads it, expecting d's result and modules.
Positions loadCase(const Damage& d, StateFile& state) {
  writeFile(state.path(), d.content);
  Positions entries;
  EXPECT_EQ(d.result, state.load(entries));
  std::vector<std::string> modules;
  for (const ModuleStanding& p : entries) modules.push_back(p.module);
  EXPECT_EQ(d.kept, modules);
  return entries;
}

TEST_F(StateFileTest, DamagedFilesKeepWhatCanBeRead) {
  const std::string header = "tmsTest-state 2\n";
  const std::string fileA = "file 00000000000000000003 " + dots(64) + " 1 2 - /a.2005-07-22\n";
  const std::string a = "module - /a\n" + fileA;
  const std::string b = "module 7 /b\n";
  const std::string good = header + a + b + "end 3\n";
  const std::string huge(1 << 20, 'x');
  std::mt19937 random(7);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = char(random());
  const std::string okTail = " " + dots(64) + " 1 2 - /c\n";

  const std::vector<Damage> table = {
      {"garbage after the header", header + garbage, StateFile::damaged, {}, "cut short"},
      {"header only", header, StateFile::damaged, {}, "the file is cut short; 0 kept"},
      {"no end line", header + a + b, StateFile::damaged, {"/a", "/b"}, "cut short; 2 kept"},
      {"cut in a file line",
       header + a.substr(0, a.size() - 10),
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
      {"a line missing",
       header + a + "end 3\n",
       StateFile::damaged,
       {"/a"},
       "its end line counts 3, but 2 entry lines are there"},
      {"a garbage line",
       header + a + "garbage\n" + b + "end 4\n",
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 4); 2 kept"},
      {"a line after the end",
       good + b,
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 6)"},
      {"a huge line",
       header + a + huge + "\n" + b + "end 4\n",
       StateFile::damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 4)"},
      {"a huge unfinished line", header + a + huge, StateFile::damaged, {"/a"}, "cut short"},
      {"a module twice, its file lines with it",
       header + a + "module - /a\n" + fileA + b + "end 5\n",
       StateFile::damaged,
       {"/a", "/b"},
       "2 unreadable lines (the first is line 4)"},
      {"a file line before any module",
       header + fileA + b + "end 2\n",
       StateFile::damaged,
       {"/b"},
       "1 unreadable line (the first is line 2)"},
      {"bad module lines",
       header + a +
           "module /c\n"                       // no night
           "module - /c x\n"                   // three fields
           "module  - /c\n"                    // an empty field
           "module -1 /c\n"                    // a sign
           "module 0x1 /c\n"                   // not decimal
           "module 99999999999999999999 /c\n"  // past 64 bits
           "module - /c\\q\n"                  // unknown escape
           "modules - /c\n"                    // not the word
           "end 10\n",
       StateFile::damaged,
       {"/a"},
       "8 unreadable lines (the first is line 4)"},
      {"bad file lines",
       header + a + "file 3" + okTail +                                // offset not 20 wide
           "file 0000000000000000003 " + dots(64) + " 1 2 - /c\n" +    // 19 wide
           "file 99999999999999999999" + okTail +                      // past what a file holds
           "file 0000000000000000000x" + okTail +                      // not decimal
           "file 00000000000000000003 " + dots(63) + " 1 2 - /c\n" +   // tail too short
           "file 00000000000000000003 " + dots(65) + " 1 2 - /c\n" +   // tail too long
           "file 00000000000000000003 0" + dots(63) + " 1 2 - /c\n" +  // half a byte
           "file 00000000000000000003 " + dots(2) + "61" + dots(60) + " 1 2 - /c\n" +  // a gap
           "file 00000000000000000003 x" + dots(63) + " 1 2 - /c\n" +                  // not hex
           "file 00000000000000000001 6161" + dots(60) + " 1 2 - /c\n" +  // a tail past the start
           "file 00000000000000000003 " + dots(64) + " 1 2 " + std::string(65, 'h') +
           " /c\n" +                                                      // a long head
           "file 00000000000000000003 " + dots(64) + " 1 2 - /c x\n" +    // seven fields
           "file 00000000000000000003 " + dots(64) + " 1 2 -\n" +         // five
           "file 00000000000000000003 " + dots(64) + " -1 2 - /c\n" +     // a sign
           "file 00000000000000000003 " + dots(64) + " 1 2 - /c\xff\n" +  // a raw byte
           "end 17\n",
       StateFile::damaged,
       {"/a"},
       "15 unreadable lines (the first is line 4)"},
      {"a bad end line",
       header + a + "end two\n" + "end 2\n",
       StateFile::damaged,
       {"/a"},
       "1 unreadable line (the first is line 4), its end line counts 2, but 3 entry lines are "
       "there"},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    StateFile state(path, report);
    const Positions entries = loadCase(d, state);
    const std::string said = reported();
    EXPECT_EQ(1, lineCount(said)) << said;
    EXPECT_NE(std::string::npos, said.find("tmsTest: ")) << said;
    EXPECT_NE(std::string::npos, said.find(path)) << said;
    EXPECT_NE(std::string::npos, said.find(d.said)) << said;

    // A damaged state file is still the program's own: the next save mends it.
    EXPECT_TRUE(state.writable());
    ASSERT_EQ(0, state.save(entries));
    EXPECT_EQ(entries, inFile(path));
    EXPECT_EQ("", reported());
  }
}

TEST_F(StateFileTest, KeptStandingsHoldTheirValues) {
  writeFile(path,
            "tmsTest-state 2\nmodule 12986 /logs/my\\x20motor\n"
            "file 00000000000000004096 610a" +
                dots(60) +
                " 2049 131 head\\x0a /logs/my\\x20motor.2005-07-22\n"
                "junk\n");
  ModuleStanding expected =
      position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096);
  expected.files[0].check = kept("", 0, 0, 0, "head\n", "a\n").check;
  expected.waitingNight = 12986;
  EXPECT_EQ(Positions{expected}, load(path, StateFile::damaged));
}

// The version before, with one position per module and no check, is read as a standing with
// one file and an empty check, and the next save writes the current version.
TEST_F(StateFileTest, TheVersionBeforeIsRead) {
  const std::string header = "tmsTest-state 1\n";
  const std::string a = "2049 131 4096 /logs/my\\x20motor /logs/my\\x20motor.2005-07-22\n";
  const std::string b = "0 18446744073709551615 0 - \\x2d\n";
  const std::vector<Damage> table = {
      {"whole", header + a + b + "end 2\n", StateFile::loaded, {"/logs/my motor", ""}, ""},
      {"no end line", header + a + b, StateFile::damaged, {"/logs/my motor", ""}, "cut short"},
      {"a module twice",
       header + a + "1 2 3 /logs/my\\x20motor /x\n" + "end 2\n",
       StateFile::damaged,
       {"/logs/my motor"},
       "1 unreadable line (the first is line 3)"},
      {"an offset past what a file holds",
       header + "1 2 9223372036854775808 /a /a.1\n" + b + "end 2\n",
       StateFile::damaged,
       {""},
       "1 unreadable line (the first is line 2)"},
      {"bad fields",
       header + a +
           "1 2 3 /c\n"                        // four fields
           "1 2 3 /c /c x\n"                   // six
           "1 2 3  /c /c\n"                    // an empty field
           "-1 2 3 /c /c\n"                    // a sign
           "1 2 18446744073709551616 /c /c\n"  // past 64 bits
           "1 2 3 /c\\q /c\n"                  // unknown escape
           "1 2 3 /c\xff /c\n"                 // a raw byte that is escaped
           "end 8\n",
       StateFile::damaged,
       {"/logs/my motor"},
       "7 unreadable lines (the first is line 3)"},
      {"a version 2 line", header + "module - /a\nend 1\n", StateFile::damaged, {}, "1 unreadable"},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    StateFile state(path, report);
    const Positions entries = loadCase(d, state);
    const std::string said = reported();
    EXPECT_NE(std::string::npos, said.find(d.said)) << said;
    if (d.result == StateFile::loaded) {
      EXPECT_EQ("", said);
      EXPECT_EQ((Positions{position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096),
                           position("", "-", 0, UINT64_MAX, 0)}),
                entries);
    }
    ASSERT_EQ(0, state.save(entries));
    EXPECT_EQ(0, contentOf(path).compare(0, 16, "tmsTest-state 2\n"));
    EXPECT_EQ(entries, inFile(path));
  }
}

// A path that holds something that is not a state file (and is not empty) is never written:
// not by save, not by saveIfDue, not in place.  One line names it; no lock is kept on it.
TEST_F(StateFileTest, WhatIsNotAStateFileIsNeverWritten) {
  struct Case {
    const char* what;
    std::string content;  // for a plain file
    const char* said;
  };
  const std::string huge(1 << 20, 'x');
  std::mt19937 random(7);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = char(random());
  const std::vector<Case> table = {
      {"a module's log", "12:00:00.000 [Info] started\n12:00:01.000 [Info] next\n",
       "it is not a state file (its first line is not 'tmsTest-state 2')"},
      {"garbage", garbage, "it is not a state file"},
      {"a later version", "tmsTest-state 3\nmodule - /a\nend 1\n",
       "it is the state file of a later version of the program"},
      {"cut in the header", "tmsTest-sta", "the file is cut short in its first line"},
      {"header without newline", "tmsTest-state 2", "the file is cut short in its first line"},
      {"blank first line", "\ntmsTest-state 2\nend 0\n", "it is not a state file"},
      {"a huge first line", huge + "\n", "it is not a state file"},
      {"a huge file without newline", huge + huge, "it is not a state file"},
      {"one byte", "t", "the file is cut short in its first line"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    writeFile(path, c.content);
    StateFile state(path, report);
    Positions entries{position("stale", "stale", 1, 1, 1)};
    EXPECT_EQ(StateFile::unusable, state.load(entries));
    EXPECT_EQ(Positions{}, entries);
    EXPECT_FALSE(state.writable());
    const std::string said = reported();
    EXPECT_EQ(1, lineCount(said)) << said;
    EXPECT_EQ(0u, said.find("tmsTest: cannot use the saved positions in " + path + ": " + c.said))
        << said;
    EXPECT_NE(std::string::npos, said.find("; it is left as it is, positions are not kept, and "
                                           "every module starts at the end of its file\n"))
        << said;
    const Positions some{position("/a", "/a.1", 1, 2, 3)};
    EXPECT_EQ(-1, state.save(some));
    EXPECT_EQ(0, state.saveIfDue(some, 0));
    EXPECT_EQ(0, state.updateInPlace(some));
    EXPECT_EQ(c.content, contentOf(path));
    EXPECT_EQ(std::vector<std::string>{}, besides());
    EXPECT_EQ("", reported());
    // Not locked: another program told the same path finds the same.
    StateFile other(path, report);
    EXPECT_EQ(StateFile::unusable, other.load(entries));
    reported();
  }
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
  writeFile(dir / "empty", "");
  const std::string notKept =
      "; it is left as it is, positions are not kept, and every module starts at the end of its "
      "file\n";
  const std::vector<Case> table = {
      {"missing", dir / "missing", StateFile::noFile,
       "tmsTest: no saved positions in " + dir / "missing" +
           " yet; every module starts at the end of its file\n"},
      {"empty", dir / "empty", StateFile::noFile,
       "tmsTest: no saved positions in " + dir / "empty" +
           ": the file is empty; every module starts at the end of its file\n"},
      {"a directory", dir / "directory", StateFile::unusable,
       "tmsTest: cannot use the saved positions in " + dir / "directory" + ": Is a directory" +
           notKept},
      {"a named pipe", fifo, StateFile::unusable,
       "tmsTest: cannot use the saved positions in " + fifo + ": not a regular file" + notKept},
      {"below a plain file", dir / "plain/state", StateFile::unusable,
       "tmsTest: cannot use the saved positions in " + dir / "plain/state" + ": Not a directory" +
           notKept},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Positions{}, load(c.path, c.result));
    EXPECT_EQ(c.said, reported());
  }
  // A missing file is made at once (empty), so that a second program finds it locked.
  EXPECT_EQ("", contentOf(dir / "missing"));
  struct stat status;
  ASSERT_EQ(0, stat(fifo.c_str(), &status));
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// Wherever the path leads, the file is either made (or found) and locked at the load, so that
// a second program on the same path finds it in use before the first save and after it, or the
// path is refused in one line and nothing is made there, then or later.  A link is followed;
// the first save puts a file in its place.
TEST_F(StateFileTest, AStateFileIsMadeAndLockedOrRefused) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> prepare;
    int result;
    std::string said;  // the load's line after "tmsTest: "
  };
  const std::string notKept =
      "positions are not kept, and every module starts at the end of its file\n";
  const std::string link = dir / "link", target = dir / "target";
  const Positions older{position("/a", "/a.1", 1, 2, 3)};
  const std::vector<Case> table = {
      {"a link to a file not made yet", link,
       [&] { ASSERT_EQ(0, symlink(target.c_str(), link.c_str())); }, StateFile::noFile,
       "no saved positions in " + link + " yet; every module starts at the end of its file\n"},
      {"a link to a state file", link,
       [&] {
         ASSERT_EQ(0, saveTo(target, older));
         ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
       },
       StateFile::loaded, ""},
      {"a link into a missing directory", link,
       [&] { ASSERT_EQ(0, symlink((dir / "missing/state").c_str(), link.c_str())); },
       StateFile::unusable,
       "cannot use the saved positions in " + link + ": it is a symbolic link to " +
           dir / "missing/state" +
           ", which cannot be made: No such file or directory; it is left as it is, " + notKept},
      {"a missing directory", dir / "missing/state", [] {}, StateFile::unusable,
       "cannot use the saved positions in " + dir / "missing/state" +
           ": there is no file and none can be made: No such file or directory; " + notKept},
      {"a link to itself", link, [&] { ASSERT_EQ(0, symlink(link.c_str(), link.c_str())); },
       StateFile::unusable,
       "cannot use the saved positions in " + link +
           ": Too many levels of symbolic links; it is left as it is, " + notKept},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    c.prepare();
    reported();
    struct stat before;
    const bool wasThere = lstat(c.path.c_str(), &before) == 0;
    auto state = std::make_unique<StateFile>(c.path, report);
    Positions entries;
    EXPECT_EQ(c.result, state->load(entries));
    EXPECT_EQ(c.said.empty() ? "" : "tmsTest: " + c.said, reported());
    const auto second = [&] {
      StateFile other(c.path, report);
      Positions theirs;
      const int result = other.load(theirs);
      reported();
      return result;
    };
    const Positions now{position("/b", "/b.1", 1, 4, 5)};
    if (c.result == StateFile::unusable) {
      EXPECT_FALSE(state->writable());
      EXPECT_EQ(-1, state->save(now));
      EXPECT_EQ(0, state->saveIfDue(now, 0));
      struct stat after;
      EXPECT_EQ(wasThere, lstat(c.path.c_str(), &after) == 0);
      if (wasThere) {
        EXPECT_EQ(before.st_ino, after.st_ino);
      }
      EXPECT_FALSE(exists(dir / "missing"));
      EXPECT_EQ(std::vector<std::string>{}, besides());
      EXPECT_EQ("", reported());
      continue;
    }
    EXPECT_TRUE(state->writable());
    EXPECT_EQ(c.result == StateFile::loaded ? older : Positions{}, entries);
    EXPECT_EQ(StateFile::inUse, second());
    ASSERT_EQ(0, state->save(now));
    struct stat after;
    ASSERT_EQ(0, lstat(c.path.c_str(), &after));
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(StateFile::inUse, second());
    state.reset();
    EXPECT_EQ(now, load(c.path, StateFile::loaded));
    EXPECT_EQ("", reported());
  }
}

// A missing file that this user may not make (its directory is another's) is refused at once,
// not left for the first save to find.
TEST_F(StateFileTest, AFileThatCannotBeMadeIsRefusedAtTheLoad) {
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions entries;
    const int result = state.load(entries);
    out << result << " " << state.writable() << " "
        << state.save({position("/a", "/a.1", 1, 2, 3)});
  });
  chmod(dir.path().c_str(), 0700);
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("tmsTest: cannot use the saved positions in " + path +
                ": there is no file and none can be made: Permission denied; positions are not "
                "kept, and every module starts at the end of its file\n-2 0 -1",
            seen);
  EXPECT_FALSE(exists(path));
}

TEST_F(StateFileTest, AFileThatCannotBeReadIsNamedInOneLine) {
  ASSERT_EQ(0, saveTo(path, {position("/a", "/a.1", 1, 2, 3)}));
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions entries;
    const int result = state.load(entries);
    out << result << " " << entries.size() << " " << state.writable();
  });
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("tmsTest: cannot use the saved positions in " + path +
                ": Permission denied; it is left as it is, positions are not kept, and every "
                "module starts at the end of its file\n-2 0 0",
            seen);
}

// One program per state file: the lock goes with the file through every save, and a second
// program (here a second StateFile, which opens the file anew) learns it is in use, also in
// the middle of a stream of saves; once the first is gone the file is free.
TEST_F(StateFileTest, OneProgramPerStateFile) {
  Positions first{position("/a", "/a.1", 1, 2, 3)};
  auto holder = std::make_unique<StateFile>(path, report);
  Positions entries;
  EXPECT_EQ(StateFile::noFile, holder->load(entries));
  reported();
  const auto second = [&] {
    StateFile other(path, report);
    Positions theirs;
    return other.load(theirs);
  };
  EXPECT_EQ(StateFile::inUse, second());
  EXPECT_EQ("tmsTest: the saved positions in " + path +
                " are in use by another running tmsTest; one program per state file\n",
            reported());
  for (int i = 0; i < 3; ++i) {
    offsetOf(first[0]) += 10;
    ASSERT_EQ(0, holder->save(first));
    EXPECT_EQ(StateFile::inUse, second());
  }
  EXPECT_EQ(1, holder->updateInPlace({position("/a", "/a.1", 1, 2, 99)}));
  EXPECT_EQ(StateFile::inUse, second());
  reported();

  // Another process saving all the time: whenever the second looks, the file is in use.
  const pid_t saver = fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    std::ostringstream quiet;
    StateFile state(path, quiet);
    Positions mine;
    while (state.load(mine) == StateFile::inUse) usleep(1000);
    for (int64_t n = 0;; ++n) {
      offsetOf(first[0]) = n;
      state.save(first);
    }
  }
  holder.reset();
  bool locked = false;
  for (int i = 0; i < 2000 && !locked; ++i) locked = second() == StateFile::inUse;
  EXPECT_TRUE(locked);
  int inUse = 0;
  for (int i = 0; i < 200; ++i) inUse += second() == StateFile::inUse;
  kill(saver, SIGKILL);
  waitpid(saver, nullptr, 0);
  EXPECT_EQ(200, inUse);
  reported();
  EXPECT_EQ(StateFile::loaded, second());
  EXPECT_EQ(std::vector<std::string>{}, besides()) << "the load removed what the kill left";
}

// After every round that sent, offsets and tails go into the file in place: what a load then
// finds is what was last handed over, with no temporary file and no rename; a change of file,
// head, module or night waits for the next save.
TEST_F(StateFileTest, OffsetsAndTailsAreUpdatedInPlace) {
  Positions now{position("/a", "/a.2", 1, 2, 3), waiting("/w", 5), position("/b", "/b.2", 1, 4, 0)};
  now[0].files[0].check = kept("", 0, 0, 0, "ab\n", "b\n").check;
  now[2].files.push_back(kept("/b.1", 1, 3, 7, "old\n", "old\n"));
  ASSERT_EQ(0, saveTo(path, now));
  StateFile state(path, report);
  Positions loaded;
  ASSERT_EQ(StateFile::loaded, state.load(loaded));
  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  EXPECT_EQ(0, state.updateInPlace(now)) << "nothing moved";

  struct Step {
    const char* what;
    std::function<void(Positions&)> change;
    int result;  // of updateInPlace
  };
  const std::vector<Step> steps = {
      {"an offset", [](Positions& p) { offsetOf(p[0]) = 4096; }, 1},
      {"a tail longer and shorter",
       [](Positions& p) {
         p[0].files[0].check = kept("", 0, 0, 0, "ab\n", std::string(32, 'z')).check;
         p[2].files[1].check = kept("", 0, 0, 0, "old\n", "").check;
       },
       1},
      {"offsets of two modules, the second file",
       [](Positions& p) {
         offsetOf(p[0]) = 9999999999;
         offsetOf(p[2], 1) = 8;
       },
       1},
      {"an offset that grows by a digit", [](Positions& p) { offsetOf(p[2]) = 123456789012; }, 1},
      {"a head", [](Positions& p) { p[0].files[0].check.head[0] = 'X'; }, 0},
      {"a new file", [](Positions& p) { p[0].files[0].position.file.inode = 77; }, 0},
      {"a path", [](Positions& p) { p[2].files[1].path = "/b.0"; }, 0},
      {"a file dropped", [](Positions& p) { p[2].files.pop_back(); }, 0},
      {"a night", [](Positions& p) { p[1].waitingNight = 6; }, 0},
      {"a module more", [](Positions& p) { p.push_back(waiting("/x", 1)); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Positions next = now;
    step.change(next);
    const std::string text = contentOf(path);
    EXPECT_EQ(step.result, state.updateInPlace(next));
    if (step.result == 1) {
      EXPECT_EQ(next, inFile(path));
      now = next;
    } else {
      EXPECT_EQ(text, contentOf(path));
      EXPECT_EQ(now, inFile(path));
    }
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(std::vector<std::string>{}, besides());
  }
  // The once-a-second save writes the change that could not go in place, and updates in place
  // go on from there.
  Positions next = now;
  next.push_back(waiting("/x", 1));
  EXPECT_EQ(1, state.saveIfDue(next, 0));
  EXPECT_EQ(next, inFile(path));
  offsetOf(next[0]) = 500;
  EXPECT_EQ(1, state.updateInPlace(next));
  EXPECT_EQ(next, inFile(path));
  EXPECT_EQ(1, state.saveIfDue(next, at(1s))) << "moved since the last save: flushed a second on";
  EXPECT_EQ(0, state.saveIfDue(next, at(3s)));
  EXPECT_EQ("", reported());
}

// A file that is not exactly what this program writes (a version 1 file, a damaged one) is not
// written in place: the first save writes it whole.
TEST_F(StateFileTest, OnlyAFileOfTheCurrentTextIsUpdatedInPlace) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"version 1", "tmsTest-state 1\n1 2 3 /a /a.1\nend 1\n"},
      {"damaged",
       "tmsTest-state 2\nmodule - /a\nfile 00000000000000000003 " + dots(64) + " 1 2 - /a.1\n"},
      {"empty", ""},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    writeFile(path, f.second);
    StateFile state(path, report);
    Positions entries;
    state.load(entries);
    reported();
    EXPECT_EQ(0, state.updateInPlace({position("/a", "/a.1", 1, 2, 30)}));
    EXPECT_EQ(f.second, contentOf(path));
    ASSERT_EQ(0, state.save({position("/a", "/a.1", 1, 2, 30)}));
    EXPECT_EQ(1, state.updateInPlace({position("/a", "/a.1", 1, 2, 31)}));
    EXPECT_EQ(Positions{position("/a", "/a.1", 1, 2, 31)}, inFile(path));
  }
}

// A process killed at any moment of a stream of updates in place leaves a whole file that
// holds the last update or the one before: the offsets of 300 modules move together.
TEST_F(StateFileTest, AKilledUpdateInPlaceLeavesAWholeFile) {
  const Positions entries = numberedModules(300, 1, 0);
  ASSERT_EQ(0, saveTo(path, entries));
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    killAtRandom(rng, [this](const std::function<void()>& started) {
      std::ostringstream quiet;
      StateFile state(path, quiet);
      Positions mine;
      if (state.load(mine) != StateFile::loaded) _exit(1);
      started();
      for (int64_t n = offsetOf(mine[0]) + 1;; ++n) {
        for (ModuleStanding& m : mine) offsetOf(m) = n;
        if (state.updateInPlace(mine) != 1) _exit(2);
      }
    });

    Positions now = load(path, StateFile::loaded);
    ASSERT_EQ(entries.size(), now.size());
    // Each module's offset is the last or the one before: a write cut short between two
    // modules, never inside one.
    int64_t low = INT64_MAX, high = 0;
    for (ModuleStanding& m : now) {
      low = std::min(low, offsetOf(m));
      high = std::max(high, offsetOf(m));
    }
    EXPECT_LE(high - low, 1);
  }
  EXPECT_EQ("", reported());
}

// Saves that fail leave the old file whole and no temporary file; the first failure and the
// first success after it are reported, once each.  The file stays locked meanwhile.
TEST_F(StateFileTest, ASaveIntoADirectoryGoneFailsUntilItIsBack) {
  const std::string inside = dir / "later/state";
  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0700));
  StateFile state(inside, report);
  lock(state);
  const Positions entries{position("/a", "/a.1", 1, 2, 3)};
  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ("tmsTest: cannot save positions to " + inside + ": creating " + inside +
                ".tmp.*: No such file or directory; forwarding goes on\n",
            reported());
  EXPECT_TRUE(state.writable());
  Positions theirs;
  EXPECT_EQ(StateFile::inUse, StateFile(dir / "gone/state", report).load(theirs));
  reported();

  ASSERT_EQ(0, rename((dir / "gone").c_str(), (dir / "later").c_str()));
  EXPECT_EQ(0, state.save(entries));
  EXPECT_EQ(0, state.save(entries));
  EXPECT_EQ("tmsTest: positions saved to " + inside + " again\n", reported());
  EXPECT_EQ(entries, inFile(inside));

  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));
  EXPECT_EQ(-1, state.save(entries));
  EXPECT_EQ(1, lineCount(reported()));
}

// The file replaced by a directory while the program runs.
TEST_F(StateFileTest, ASaveOverADirectoryLeavesNoTemporaryFile) {
  StateFile state(path, report);
  lock(state);
  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  writeFile(path + "/inside", "x");
  EXPECT_EQ(-1, state.save({position("/a", "/a.1", 1, 2, 3)}));
  EXPECT_EQ(std::vector<std::string>{}, besides());
  EXPECT_EQ("x", contentOf(path + "/inside"));
  const std::string said = reported();
  EXPECT_EQ(1, lineCount(said));
  EXPECT_NE(std::string::npos, said.find("cannot save positions to " + path + ": renaming"))
      << said;
}

// A state file that is there in a directory this user may not write: it is locked and its
// offsets are kept in place, while the saves that would write it whole fail and leave it as
// it was.
TEST_F(StateFileTest, ASaveIntoAReadOnlyDirectoryLeavesTheOldFile) {
  const Positions old{position("/a", "/a.1", 1, 2, 3)};
  ASSERT_EQ(0, saveTo(path, old));
  const std::string oldText = contentOf(path);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
  ASSERT_EQ(0, chmod(path.c_str(), 0666));  // the file itself would let anyone write
  const std::string seen = inChild([&](std::ostream& out) {
    if (!becomeNobody()) return void(out << "no other user");
    StateFile state(path, out);
    Positions loaded;
    out << state.load(loaded) << "\n";
    const int first = state.save({position("/a", "/a.1", 1, 2, 99)});
    const int second = state.save({position("/a", "/a.1", 1, 2, 100)});
    out << first << "\n" << second << "\n" << (contentOf(path) == oldText) << "\n";
    out << state.updateInPlace({position("/a", "/a.1", 1, 2, 101)}) << "\n";
    StateFile other(path, out);
    out << other.load(loaded) << "\n";
  });
  chmod(dir.path().c_str(), 0700);
  if (seen == "no other user") GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ("0\ntmsTest: cannot save positions to " + path + ": creating " + path +
                ".tmp.*: Permission denied; forwarding goes on\n-1\n-1\n1\n1\n"
                "tmsTest: the saved positions in " +
                path + " are in use by another running tmsTest; one program per state file\n-3\n",
            seen);
  EXPECT_EQ(Positions{position("/a", "/a.1", 1, 2, 101)}, inFile(path));
  EXPECT_EQ(std::vector<std::string>{}, besides());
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
    Positions none;
    state.load(none);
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
    out << "temporary " << besides().size() << "\n";
    unlink((dir / "filler").c_str());
    saved("room", fresh);
    out << "fresh kept " << (contentOf(path) != oldText) << "\n";
  });
  if (seen == "no private mount") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(
      "tmsTest: no saved positions in " + path +
          " yet; every module starts at the end of its file\n"
          "old 0\n"
          "tmsTest: cannot save positions to " +
          path + ": writing " + path +
          ".tmp.*: No space left on device; forwarding goes on\n"
          "full -1\nfull -1\nold kept 1\ntemporary 0\n"
          "tmsTest: positions saved to " +
          path + " again\nroom 0\nfresh kept 1\n",
      seen);
}

// A process killed at any moment of saving leaves the old or the new file whole.
TEST_F(StateFileTest, AKilledSaveLeavesAWholeFile) {
  // Big enough that writing it takes more than one system call.
  const Positions first = numberedModules(2000, 1, 0), second = numberedModules(2000, 2, 7);
  ASSERT_EQ(0, saveTo(path, first));
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    killAtRandom(rng, [this, &first, &second](const std::function<void()>& started) {
      std::ostringstream quiet;
      StateFile state(path, quiet);
      Positions loaded;
      if (state.load(loaded) != StateFile::loaded) _exit(1);
      started();
      for (;;) {
        state.save(second);
        state.save(first);
      }
    });

    StateFile state(path, report);
    Positions entries;
    ASSERT_EQ(StateFile::loaded, state.load(entries)) << reported();
    EXPECT_TRUE(entries == first || entries == second);
  }
  // A temporary file a killed save left behind does not hinder the next one.
  StateFile state(path, report);
  lock(state);
  ASSERT_EQ(0, state.save(second));
  EXPECT_EQ(second, inFile(path));
  EXPECT_EQ(std::vector<std::string>{}, besides());
  EXPECT_EQ("", reported());
}

// The gate: a save only when a position moved and a second has passed since the last try.
// Each expected write is checked by removing the file and seeing it come back.
TEST_F(StateFileTest, SavesAtMostOnceASecondAndOnlyWhenSomethingMoved) {
  StateFile state(path, report);
  lock(state);

  const Positions start{position("/a", "/a.1", 1, 2, 100), position("/b", "/b.1", 1, 3, 0)};
  Positions now = start;

  EXPECT_EQ(1, state.saveIfDue(now, at(10s)));
  EXPECT_EQ(start, inFile(path));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, at(20s)));  // nothing moved
  EXPECT_FALSE(exists(path));

  offsetOf(now[1]) = 50;
  EXPECT_EQ(1, state.saveIfDue(now, at(21s)));
  EXPECT_EQ(now, inFile(path));
  unlink(path.c_str());
  offsetOf(now[0]) = 200;
  EXPECT_EQ(0, state.saveIfDue(now, at(21s + 999ms)));  // too soon
  EXPECT_FALSE(exists(path));
  now[0].files[0].path = "/a.2";  // a new night's file, from its start
  offsetOf(now[0]) = 0;
  EXPECT_EQ(1, state.saveIfDue(now, at(22s)));
  EXPECT_EQ(now, inFile(path));

  // The save at the stop does not wait.
  offsetOf(now[1]) = 60;
  EXPECT_EQ(0, state.save(now));
  EXPECT_EQ(now, inFile(path));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, at(30s)));
  EXPECT_FALSE(exists(path));
  EXPECT_EQ("", reported());
}

TEST_F(StateFileTest, LoadedPositionsNeedNoSaveAndFailedSavesAreRetriedASecondLater) {
  const Positions saved{position("/a", "/a.1", 1, 2, 100)};
  ASSERT_EQ(0, saveTo(path, saved));
  StateFile state(path, report);
  Positions now;
  ASSERT_EQ(StateFile::loaded, state.load(now));
  unlink(path.c_str());
  EXPECT_EQ(0, state.saveIfDue(now, 0));
  EXPECT_FALSE(exists(path));

  const std::string inside = dir / "later/state";
  ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0700));
  StateFile later(inside, report);
  lock(later);
  ASSERT_EQ(0, rename((dir / "later").c_str(), (dir / "gone").c_str()));

  EXPECT_EQ(-1, later.saveIfDue(now, 0));
  EXPECT_EQ(0, later.saveIfDue(now, at(500ms)));
  EXPECT_EQ(-1, later.saveIfDue(now, at(1s)));
  EXPECT_EQ(1, lineCount(reported()));
  ASSERT_EQ(0, rename((dir / "gone").c_str(), (dir / "later").c_str()));
  EXPECT_EQ(0, later.saveIfDue(now, at(1500ms)));
  EXPECT_EQ(1, later.saveIfDue(now, at(2s)));
  EXPECT_EQ("tmsTest: positions saved to " + inside + " again\n", reported());
  EXPECT_EQ(saved, inFile(inside));
}

// The cost, seen by strace in a second run of this test: a round where nothing moved makes no
// system call at all, a save makes one creation, one write, one flush, one rename (and takes
// the lock to the new file), and an update in place makes one pwrite.
void tracedRounds(const std::string& where) {
  std::ostringstream report;
  StateFile state(where + "/state", report);
  Positions none;
  state.load(none);

  Positions entries;
  for (int i = 0; i < 100; ++i) {
    entries.push_back(position("/logs/module" + std::to_string(i),
                               "/logs/module" + std::to_string(i) + ".2005-07-22", 2049, i, 0));
  }
  state.saveIfDue(entries, 0);
  access((where + "/quiet-begin").c_str(), F_OK);
  for (int second = 1; second <= 100; ++second) state.saveIfDue(entries, at(second * 1s));
  access((where + "/quiet-end").c_str(), F_OK);
  offsetOf(entries[7]) = 4096;
  access((where + "/busy-begin").c_str(), F_OK);
  state.saveIfDue(entries, at(200s));
  access((where + "/busy-end").c_str(), F_OK);
  offsetOf(entries[8]) = 4096;
  access((where + "/in-place-begin").c_str(), F_OK);
  state.updateInPlace(entries);
  access((where + "/in-place-end").c_str(), F_OK);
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
      std::string name = line.substr(nameBegin, line.find('(') - nameBegin);
      // The C library draws random bits now and then to make a unique name, not at every save.
      if (name != "getrandom") calls.push_back(std::move(name));
    }
  }
  return calls;
}

TEST_F(StateFileTest, AQuietRoundCallsNothingASaveRenamesOnceAndAnUpdateWritesOnce) {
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
                              "AQuietRoundCallsNothingASaveRenamesOnceAndAnUpdateWritesOnce"
                              " >/dev/null 2>&1";
  ASSERT_EQ(0, system(command.c_str()));
  const std::string trace = contentOf(dir / "trace");
  ASSERT_NE(std::string::npos, trace.find("busy-end")) << trace;
  EXPECT_EQ(std::vector<std::string>{}, callsBetween(trace, "quiet-begin", "quiet-end"));
  const std::vector<std::string> busy = {"openat", "fchmod", "write", "fsync",
                                         "flock",  "rename", "close"};
  EXPECT_EQ(busy, callsBetween(trace, "busy-begin", "busy-end"));
  EXPECT_EQ(std::vector<std::string>{"pwrite64"},
            callsBetween(trace, "in-place-begin", "in-place-end"));
}

}  // namespace
