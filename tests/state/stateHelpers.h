// What the tests of the state file share: standings made in one call, files read and written
// whole, work run in a child process (killed at a random moment, or as another user), and the
// fixture with its temporary directory, its report stream and the loads and saves a start makes.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "support/moduleStanding.h"
#include "tests/support/tempDir.h"

// Failures show standings as text.
inline void PrintTo(const ModuleStanding& s, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(s.module) << " night " << s.waitingNight;
  for (const KeptFile& f : s.files) {
    *out << " [" << ::testing::PrintToString(f.path) << " " << f.position.file.device << " "
         << f.position.file.inode << " " << f.position.offset << " head "
         << ::testing::PrintToString(std::string(f.check.head, f.check.headLength)) << " tail "
         << ::testing::PrintToString(std::string(f.check.tail, f.check.tailLength)) << "]";
  }
  *out << "}";
}

namespace stateTest {

// A time on the monotonic clock as saveIfDue takes it: milliseconds from an arbitrary start.
inline int64_t at(std::chrono::milliseconds since) { return since.count(); }

using namespace std::chrono_literals;
using Positions = std::vector<ModuleStanding>;

inline KeptFile kept(const std::string& file, uint64_t device, uint64_t inode, int64_t offset,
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
inline ModuleStanding position(const std::string& module, const std::string& file, uint64_t device,
                               uint64_t inode, int64_t offset) {
  ModuleStanding s;
  s.module = module;
  s.files.push_back(kept(file, device, inode, offset));
  return s;
}

// count modules "/module/<i>", each at offset in its file "/file/<i>" (device, inode i).
inline Positions numberedModules(int count, uint64_t device, int64_t offset) {
  Positions entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(position("/module/" + std::to_string(i), "/file/" + std::to_string(i), device,
                               static_cast<uint64_t>(i), offset));
  }
  return entries;
}

// Runs work in a child process and kills the child with SIGKILL at a random moment (up to 20 ms)
// after work has called started(); work never returns.
inline void killAtRandom(std::mt19937& rng,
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

inline ModuleStanding waiting(const std::string& module, long night) {
  ModuleStanding s;
  s.module = module;
  s.waitingNight = night;
  return s;
}

inline int64_t& offsetOf(ModuleStanding& s, size_t file = 0) {
  return s.files[file].position.offset;
}

inline std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline bool exists(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0;
}

inline int lineCount(const std::string& text) {
  return int(std::count(text.begin(), text.end(), '\n'));
}

// Runs body in a child process, which writes what it observes to the stream; returns that
// text, or a note if the child did not end normally.  For what needs another user or a private
// mount, which the test process must not take on.
inline std::string inChild(const std::function<void(std::ostream&)>& body) {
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
inline bool becomeNobody() {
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
    Positions entries = load(copy, StateFile::Loaded);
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
    EXPECT_TRUE(result == StateFile::NoFile || result == StateFile::Loaded) << report.str();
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

inline std::string dots(int count) { return std::string(size_t(count), '.'); }

}  // namespace stateTest
