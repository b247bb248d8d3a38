// FileChangeWatch against real file operations in a temporary directory: which sources each
// operation marks, what happens when a watch cannot be placed or is lost, and how waitUpTo
// ends.  The kernel queues an event within the system call that causes it, so takeMarks()
// right after an operation sees everything it caused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempDir.h"
#include "watch/fileChangeWatch.h"

namespace {

const char Line[] = "12:00:00.000 [Info] motor stalled\n";

void appendTo(const std::string& path) {
  int f = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(f, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(write(f, Line, sizeof Line - 1), static_cast<ssize_t>(sizeof Line - 1));
  close(f);
}

void writeThrough(int fd) {
  ASSERT_EQ(write(fd, Line, sizeof Line - 1), static_cast<ssize_t>(sizeof Line - 1));
}

int openToAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// The sources marked by all that is pending, taken: "0 2"; "" for none.
std::string takeMarks(FileChangeWatch& watch, unsigned sources) {
  pollfd pending = {watch.descriptor(), POLLIN, 0};
  do watch.readChanges();
  while (watch.isValid() && poll(&pending, 1, 0) > 0);
  std::string marked;
  for (unsigned source = 0; source < sources; ++source)
    if (watch.takeMark(source)) marked += (marked.empty() ? "" : " ") + std::to_string(source);
  EXPECT_EQ(watch.markedCount(), 0) << "a source beyond the ones registered was marked";
  return marked;
}

int countLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

class FileChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dirB.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
  }

  TempDir tmp;
  std::string dirA = tmp.path();
  std::string dirB = tmp / "b";
  std::string away = tmp / "away";  // not watched
  std::ostringstream report;
};

// One followed file through a night of operations on it and around it.  Sources: 0 follows
// A/ccd, 1 its neighbour A/ccdx, 2 a module of the same name in directory B.
TEST_F(FileChangeWatchTest, MarksOnlyTheModulesWhoseFilesChanged) {
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), 0);
  ASSERT_EQ(watch.watchModule(1, (dirA + "/ccdx").c_str()), 0);
  ASSERT_EQ(watch.watchModule(2, (dirB + "/ccd").c_str()), 0);

  const std::string followed = dirA + "/ccd.2026-12-14";
  const std::string movedAway = away + "/ccd.2026-12-14";
  int writer = openToAppend(followed);  // the module's descriptor
  ASSERT_GE(writer, 0);
  int reader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);  // the source's
  ASSERT_GE(reader, 0);
  ASSERT_EQ(watch.watchOpenFile(0, reader), 0);
  int secondWriter = -1;
  int secondReader = -1;
  char buffer[256];

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* marked;
    int watches;  // expected watch count after the step
  };
  const Step steps[] = {
      {"append to the followed file", [&] { writeThrough(writer); }, "0", 3},
      {"append to the neighbour whose name starts alike",
       [&] { appendTo(dirA + "/ccdx.2026-12-14"); }, "1", 3},
      {"append again to that file, which no source reads",
       [&] { appendTo(dirA + "/ccdx.2026-12-14"); }, "", 3},
      {"append to the same name in the other directory",
       [&] { appendTo(dirB + "/ccd.2026-12-14"); }, "2", 3},
      {"names that belong to no module",
       [&] {
         for (const char* name : {"other.log", "ccd", "ccd-2026-12-14", "xccd.2026-12-14", "cc.1"})
           appendTo(dirA + "/" + name);
       },
       "", 3},
      {"the source reading its own file",
       [&] {
         ASSERT_GT(pread(reader, buffer, sizeof buffer, 0), 0);
         int again = open(followed.c_str(), O_RDONLY);
         close(again);
       },
       "", 3},
      {"a change of mode", [&] { ASSERT_EQ(chmod(followed.c_str(), 0600), 0); }, "", 3},
      {"truncation by an open with O_TRUNC",
       [&] { close(open(followed.c_str(), O_WRONLY | O_TRUNC)); }, "0", 3},
      {"truncation by ftruncate", [&] { ASSERT_EQ(ftruncate(writer, 0), 0); }, "0", 3},
      {"the followed file renamed away",
       [&] { ASSERT_EQ(rename(followed.c_str(), movedAway.c_str()), 0); }, "0", 3},
      {"a write to it where it went", [&] { writeThrough(writer); }, "0", 3},
      {"its truncation there", [&] { ASSERT_EQ(ftruncate(writer, 0), 0); }, "0", 3},
      {"a new file of the followed name",
       [&] {
         secondWriter = openToAppend(followed);
         writeThrough(secondWriter);
       },
       "0", 3},
      {"the source moving to it",
       [&] {
         secondReader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(watch.watchOpenFile(0, secondReader), 0);
       },
       "", 3},
      {"the file left behind, no longer followed", [&] { writeThrough(writer); }, "", 3},
      {"the file left behind read on for a while",
       [&] {
         const int both[] = {secondReader, reader};
         ASSERT_EQ(watch.watchOpenFiles(0, both, 2), 0);
       },
       "", 4},
      {"a write to the file read on for a while", [&] { writeThrough(writer); }, "0", 4},
      {"the source letting go of it", [&] { ASSERT_EQ(watch.watchOpenFile(0, secondReader), 0); },
       "", 3},
      {"another source reading the same file",
       [&] { ASSERT_EQ(watch.watchOpenFile(2, secondReader), 0); }, "", 3},
      {"a write to the file both read", [&] { writeThrough(secondWriter); }, "0 2", 3},
      {"the followed file deleted", [&] { ASSERT_EQ(unlink(followed.c_str()), 0); }, "0", 3},
      {"a write to it after its deletion", [&] { writeThrough(secondWriter); }, "0 2", 3},
      {"the other source letting go of it", [&] { watch.forgetOpenFile(2); }, "", 3},
      {"a write that only the first source hears", [&] { writeThrough(secondWriter); }, "0", 3},
      {"the next night's file appearing", [&] { appendTo(dirA + "/ccd.2026-12-15"); }, "0", 3},
      {"a replacement written under another name", [&] { appendTo(dirA + "/replacement.tmp"); }, "",
       3},
      {"the replacement renamed over the next night's file",
       [&] {
         ASSERT_EQ(rename((dirA + "/replacement.tmp").c_str(), (dirA + "/ccd.2026-12-15").c_str()),
                   0);
       },
       "0", 3},
      {"a file renamed in from elsewhere",
       [&] { ASSERT_EQ(rename(movedAway.c_str(), (dirA + "/ccd.2026-12-16").c_str()), 0); }, "0",
       3},
      {"a module file deleted in the other directory",
       [&] { ASSERT_EQ(unlink((dirB + "/ccd.2026-12-14").c_str()), 0); }, "2", 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(takeMarks(watch, 3), step.marked);
    EXPECT_EQ(watch.watchCount(), step.watches);
  }
  EXPECT_EQ(report.str(), "");
  for (int fd : {writer, reader, secondWriter, secondReader}) close(fd);
}

TEST_F(FileChangeWatchTest, ModulesOfOneDirectoryShareOneWatch) {
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), 0);
  ASSERT_EQ(watch.watchModule(1, (dirA + "/motor").c_str()), 0);
  ASSERT_EQ(watch.watchModule(2, (dirA + "/./pump").c_str()), 0);  // the same directory
  ASSERT_EQ(watch.watchModule(3, (dirB + "/ccd").c_str()), 0);
  EXPECT_EQ(watch.watchModule(3, (dirA + "/other").c_str()), -2);  // each source once
  EXPECT_EQ(watch.watchCount(), 2);

  appendTo(dirA + "/pump.2026-12-14");
  EXPECT_EQ(takeMarks(watch, 4), "2");
  appendTo(dirA + "/motor.2026-12-14");
  appendTo(dirA + "/ccd.2026-12-14");
  EXPECT_EQ(takeMarks(watch, 4), "0 1");
}

// Thousands of events in the followed module's directory, more than one read takes: the
// module's own write among them marks it, and nothing else marks anything.
TEST_F(FileChangeWatchTest, UnrelatedEventsMarkNothingAndDoNotHideTheModule) {
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), 0);
  ASSERT_EQ(watch.watchModule(1, (dirB + "/ccd").c_str()), 0);
  const std::string followed = dirA + "/ccd.2026-12-14";
  appendTo(followed);
  const int reader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(watch.watchOpenFile(0, reader), 0);
  EXPECT_EQ(takeMarks(watch, 2), "0");
  const char* patterns[] = {"noise-%d.log", "ccd%d", "ccd-%d.log", "x.ccd.%d"};
  int created = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    bool writesModule = round % 2 == 0;
    for (int i = 0; i < 1000; ++i, ++created) {
      char name[64];
      snprintf(name, sizeof name, patterns[created % 4], created);
      appendTo(dirA + "/" + name);  // a creation and a write each
      if (writesModule && i == 900) appendTo(followed);
    }
    EXPECT_EQ(takeMarks(watch, 2), writesModule ? "0" : "");
  }
  close(reader);
}

// A neighbour's file written over and over in the module's directory queues no event at all:
// only names appearing, moving or going are heard from a directory.
TEST_F(FileChangeWatchTest, WritesToAnUnfollowedFileQueueNothing) {
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), 0);
  const int noise = openToAppend(dirA + "/noise.csv");
  ASSERT_GE(noise, 0);
  EXPECT_EQ(takeMarks(watch, 1), "");
  for (int i = 0; i < 1000; ++i) writeThrough(noise);
  pollfd pending = {watch.descriptor(), POLLIN, 0};
  EXPECT_EQ(0, poll(&pending, 1, 0)) << "events queued for the neighbour's writes";
  close(noise);
}

TEST_F(FileChangeWatchTest, ModulesBeyondTheWatchLimitAreSaidOnceAndLeftToPolling) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 4; ++i) {
    dirs.push_back(tmp / ("d" + std::to_string(i)));
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0755), 0);
  }
  FileChangeWatch watch(2, report);
  for (unsigned source = 0; source < 4; ++source)
    EXPECT_EQ(watch.watchModule(source, (dirs[source] + "/m").c_str()), source < 2 ? 0 : -1);
  EXPECT_EQ(watch.watchModule(4, (dirs[0] + "/n").c_str()), 0);  // shares a placed watch
  EXPECT_EQ(watch.watchCount(), 2);
  EXPECT_TRUE(watch.isWatched(1));
  EXPECT_FALSE(watch.isWatched(2));
  EXPECT_EQ(report.str(), "tmsTest: cannot watch " + dirs[2] +
                              "/m for changes: No space left on device; polled once a second\n"
                              "tmsTest: cannot watch " +
                              dirs[3] +
                              "/m for changes: No space left on device; polled once a second\n");

  for (unsigned source = 0; source < 4; ++source) appendTo(dirs[source] + "/m.2026-12-14");
  appendTo(dirs[0] + "/n.2026-12-14");
  EXPECT_EQ(takeMarks(watch, 5), "0 1 4");
  EXPECT_EQ(watch.rewatchMissing(), 0);

  // At the limit, a followed file cannot get its own watch either: said once; its renaming is
  // still heard through its directory, its writes are left to polling.
  const std::string followed = dirs[1] + "/m.2026-12-14";
  int writer = openToAppend(followed);
  int reader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(watch.watchOpenFile(1, reader), 0);
  ASSERT_EQ(rename(followed.c_str(), (away + "/m.2026-12-14").c_str()), 0);
  EXPECT_EQ(takeMarks(watch, 5), "1");
  writeThrough(writer);
  EXPECT_EQ(takeMarks(watch, 5), "");
  EXPECT_EQ(countLines(report.str()), 3);
  EXPECT_NE(report.str().find("cannot watch " + dirs[1] + "/m for changes"), std::string::npos);
  close(writer);
  close(reader);
}

// The kernel's own limit, set low in a private user namespace (the machine's setting stays as
// it is): the modules it refuses are said once and left to polling, the others are marked.
TEST_F(FileChangeWatchTest, ModulesBeyondTheKernelsWatchLimitAreLeftToPolling) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 4; ++i) {
    dirs.push_back(tmp / ("k" + std::to_string(i)));
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0755), 0);
  }
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  uid_t uid = getuid();
  gid_t gid = getgid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    auto put = [](const std::string& path, const std::string& text) {
      int f = open(path.c_str(), O_WRONLY);
      bool wrote = f >= 0 && write(f, text.data(), text.size()) == ssize_t(text.size());
      if (f >= 0) close(f);
      return wrote;
    };
    std::string result = "unsupported";
    if (unshare(CLONE_NEWUSER) == 0 &&
        put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
        put("/proc/self/setgroups", "deny") &&
        put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
        put("/proc/sys/user/max_inotify_watches", "2")) {
      std::ostringstream said;
      FileChangeWatch watch(FileChangeWatch::NoLimit, said);
      result.clear();
      for (unsigned source = 0; source < 4; ++source)
        result += std::to_string(watch.watchModule(source, (dirs[source] + "/m").c_str())) + " ";
      for (unsigned source = 0; source < 4; ++source) appendTo(dirs[source] + "/m.2026-12-14");
      result += "| " + takeMarks(watch, 4) + " | " + said.str();
    }
    _exit(write(channel[1], result.data(), result.size()) == ssize_t(result.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string result;
  char buffer[1024];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  if (result == "unsupported") GTEST_SKIP() << "no private user namespace with its own limit";
  EXPECT_EQ(result, "0 0 -1 -1 | 0 1 | tmsTest: cannot watch " + dirs[2] +
                        "/m for changes: No space left on device; polled once a second\n"
                        "tmsTest: cannot watch " +
                        dirs[3] +
                        "/m for changes: No space left on device; polled once a second\n");
}

// A real overflow: more events than the kernel queues, from unrelated files created and
// deleted (events of different names are not merged).  Lost events may have concerned any source.
TEST_F(FileChangeWatchTest, AnOverflowedQueueMarksEverySource) {
  long queued = 0;
  FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r");
  ASSERT_NE(limit, nullptr);
  ASSERT_EQ(fscanf(limit, "%ld", &queued), 1);
  fclose(limit);
  if (queued > 200000) GTEST_SKIP() << "the event queue holds " << queued << " events";

  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), 0);
  ASSERT_EQ(watch.watchModule(1, (dirB + "/ccd").c_str()), 0);
  EXPECT_EQ(takeMarks(watch, 2), "");
  for (long i = 0; i < queued / 2 + 10; ++i) {  // two events each, under names never alike
    const std::string noise = dirA + "/noise-" + std::to_string(i);
    close(openToAppend(noise));
    unlink(noise.c_str());
  }
  // One read of changes takes some thousands of events and leaves the rest (the overflow comes
  // last); a wait goes on reading until it finds it.
  EXPECT_EQ(watch.readChanges(), 0);
  EXPECT_EQ(watch.waitUpTo(-1), 2);
  EXPECT_EQ(takeMarks(watch, 2), "0 1");
}

// The module's directory deleted or renamed: the open file it still reads keeps waking its
// source; once the source lets go of that file the module is polled until the directory is
// back, then watched again.  (A deleted directory reports its end only when its last open file
// is closed, so the source's letting go is where its loss is found.)
TEST_F(FileChangeWatchTest, ALostDirectoryFallsBackToPollingUntilItIsBack) {
  struct Case {
    const char* what;
    bool removeDirectory;  // else rename it
  };
  for (const Case& c : {Case{"deleted", true}, Case{"renamed", false}}) {
    SCOPED_TRACE(c.what);
    std::ostringstream said;  // one report per case
    const std::string dir = tmp / "lost";
    const std::string followed = dir + "/ccd.2026-12-14";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    int writer = openToAppend(followed);
    int reader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    FileChangeWatch watch(FileChangeWatch::NoLimit, said);
    ASSERT_EQ(watch.watchModule(0, (dir + "/ccd").c_str()), 0);
    ASSERT_EQ(watch.watchModule(1, (dirB + "/ccd").c_str()), 0);
    ASSERT_EQ(watch.watchOpenFile(0, reader), 0);
    if (c.removeDirectory) {
      ASSERT_EQ(unlink(followed.c_str()), 0);
      ASSERT_EQ(rmdir(dir.c_str()), 0);
    } else {
      ASSERT_EQ(rename(dir.c_str(), (tmp / "lost.old").c_str()), 0);
    }
    EXPECT_EQ(takeMarks(watch, 2), "0");
    writeThrough(writer);  // the module still writes to the file it has open
    EXPECT_EQ(takeMarks(watch, 2), "0");

    watch.forgetOpenFile(0);
    close(reader);
    EXPECT_FALSE(watch.isWatched(0));
    EXPECT_TRUE(watch.isWatched(1));
    takeMarks(watch, 2);  // whether the loss marks the source again here does not matter
    EXPECT_EQ(watch.rewatchMissing(), 0);
    EXPECT_EQ(said.str(), "tmsTest: cannot watch " + dir +
                              "/ccd for changes: No such file or directory; polled once a "
                              "second\n");

    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(watch.rewatchMissing(), 1);
    EXPECT_TRUE(watch.isWatched(0));
    EXPECT_EQ(takeMarks(watch, 2), "0");
    appendTo(dir + "/ccd.2026-12-15");
    EXPECT_EQ(takeMarks(watch, 2), "0");
    appendTo(dirB + (c.removeDirectory ? "/ccd.2026-12-15" : "/ccd.2026-12-16"));  // appears
    EXPECT_EQ(takeMarks(watch, 2), "1");
    EXPECT_EQ(countLines(said.str()), 1);

    close(writer);
    ASSERT_EQ(system(("rm -rf '" + dir + "' '" + tmp / "lost.old" + "'").c_str()), 0);
  }
}

// A directory replaced while a file in it is still open: the source moving to its new file
// finds the new directory and watches it at once.
TEST_F(FileChangeWatchTest, ADirectoryReplacedUnderAnOpenFileIsFoundWhenTheSourceMoves) {
  const std::string dir = tmp / "logs";
  const std::string followed = dir + "/ccd.2026-12-14";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  int writer = openToAppend(followed);  // keeps the old directory from reporting its removal
  int reader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dir + "/ccd").c_str()), 0);
  ASSERT_EQ(watch.watchOpenFile(0, reader), 0);

  ASSERT_EQ(unlink(followed.c_str()), 0);
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  appendTo(followed);
  takeMarks(watch, 1);  // the deletion marks it; the new file may not, its directory is new

  int newReader = open(followed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(newReader, 0);
  ASSERT_EQ(watch.watchOpenFile(0, newReader), 0);
  EXPECT_TRUE(watch.isWatched(0));
  EXPECT_EQ(watch.watchCount(), 2);  // the directory and the open file
  takeMarks(watch, 1);
  appendTo(followed);
  EXPECT_EQ(takeMarks(watch, 1), "0");
  appendTo(dir + "/ccd.2026-12-15");
  EXPECT_EQ(takeMarks(watch, 1), "0");
  EXPECT_EQ(report.str(), "");
  for (int fd : {writer, reader, newReader}) close(fd);
}

TEST_F(FileChangeWatchTest, AMissingDirectoryIsSaidOnceAndWatchedWhenItAppears) {
  const std::string later = tmp / "later";
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  EXPECT_EQ(watch.watchModule(0, (later + "/ccd").c_str()), -1);
  EXPECT_FALSE(watch.isWatched(0));
  EXPECT_EQ(watch.rewatchMissing(), 0);
  EXPECT_EQ(watch.rewatchMissing(), 0);
  EXPECT_EQ(report.str(),
            "tmsTest: cannot watch " + later +
                "/ccd for changes: No such file or directory; polled once a second\n");

  ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
  EXPECT_EQ(watch.rewatchMissing(), 1);
  EXPECT_EQ(takeMarks(watch, 1), "0");
  appendTo(later + "/ccd.2026-12-14");
  EXPECT_EQ(takeMarks(watch, 1), "0");
  EXPECT_EQ(watch.rewatchMissing(), 0);
  EXPECT_EQ(countLines(report.str()), 1);
}

// How a wait ends; no duration is asserted: a wait without limit that did not end on its own
// would hang the test until its time-out.
TEST_F(FileChangeWatchTest, WaitEndsOnAMarkAfterTheTimeOrOnASignal) {
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), 0);

  EXPECT_EQ(watch.waitUpTo(20), 0);  // nothing happens
  appendTo(dirA + "/unrelated.log");
  EXPECT_EQ(watch.waitUpTo(20), 0);  // events that mark nothing do not end the wait
  EXPECT_EQ(watch.markedCount(), 0);

  appendTo(dirA + "/ccd.2026-12-14");
  EXPECT_EQ(watch.waitUpTo(-1), 1);  // pending: at once
  EXPECT_EQ(watch.waitUpTo(-1), 1);  // a mark not yet taken: at once
  EXPECT_TRUE(watch.takeMark(0));
  EXPECT_FALSE(watch.takeMark(0));
  const int reader = open((dirA + "/ccd.2026-12-14").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(watch.watchOpenFile(0, reader), 0);  // its writes are heard from now on

  // Another process appends while this one waits without limit: unrelated events, pending
  // before and coming during the wait, do not end it.
  appendTo(dirA + "/unrelated.log");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int noise = open((dirA + "/unrelated.log").c_str(), O_WRONLY | O_APPEND);
    bool wrote = noise >= 0 && write(noise, Line, sizeof Line - 1) > 0;
    usleep(50 * 1000);
    int f = open((dirA + "/ccd.2026-12-14").c_str(), O_WRONLY | O_APPEND);
    _exit(wrote && f >= 0 && write(f, Line, sizeof Line - 1) > 0 ? 0 : 1);
  }
  EXPECT_EQ(watch.waitUpTo(-1), 1);
  EXPECT_TRUE(watch.takeMark(0));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);

  struct sigaction onAlarm = {}, previous = {};
  onAlarm.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGALRM, &onAlarm, &previous), 0);
  itimerval every20ms = {{0, 20000}, {0, 20000}}, stop = {};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every20ms, nullptr), 0);
  EXPECT_EQ(watch.waitUpTo(-1), -1);
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(watch.markedCount(), 0);
  close(reader);
}

// No descriptor to be had (here: no free descriptor number): said once, every module left to
// polling, and a wait is a plain sleep.
TEST_F(FileChangeWatchTest, WithoutADescriptorEverythingIsPolled) {
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = lowest;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  FileChangeWatch watch(FileChangeWatch::NoLimit, report);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_FALSE(watch.isValid());
  EXPECT_EQ(watch.watchModule(0, (dirA + "/ccd").c_str()), -1);
  EXPECT_EQ(watch.watchModule(1, (dirB + "/ccd").c_str()), -1);
  EXPECT_EQ(watch.rewatchMissing(), 0);
  EXPECT_EQ(report.str(),
            "tmsTest: cannot watch files for changes: Too many open files; every module polled "
            "once a second\n");
  appendTo(dirA + "/ccd.2026-12-14");
  EXPECT_EQ(watch.waitUpTo(10), 0);
  EXPECT_EQ(takeMarks(watch, 2), "");
}
