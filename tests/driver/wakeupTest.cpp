// Which modules the next round visits, decided from real file operations in a temporary
// directory: after a change only the changed module (told of it), after the second every
// module, after a round that left work every module at once, and a module whose source moved to
// another file at once.  Stand-in sources name the files they "read".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "driver/moduleSet.h"
#include "driver/signalFlags.h"
#include "driver/wakeup.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"
#include "tests/support/waiting.h"

namespace {

class FileStandIn final : public MessageSource {
 public:
  int fd = -1;  // the file it "reads", -1 for none
  unsigned long inode = 0;
  std::string path;
  int changes = 0;  // changeReported calls

  int openSource(const char*) override { return 0; }
  int retryOpenSource() override { return 0; }
  int closeSource() override { return 0; }
  int readNewMessages(QelCString&) override { return 0; }
  int readNewMessages(QelTValOrderedVector<QELMessage*>&) override { return 0; }
  bool isValid() override { return true; }
  int bytesReadByLastPoll() override { return 0; }
  FilePosition readPosition() override {
    FilePosition position;
    if (fd >= 0) {
      position.file.inode = inode;
      position.offset = 0;
    }
    return position;
  }
  int followedDescriptor() override { return fd; }
  const char* followedPath() override { return path.c_str(); }
  void changeReported() override { ++changes; }
  // A file left but still read for a while, after the followed one; -1: none.
  int lingeringFd = -1;
  int filesRead(ReadFile* files) override {
    int count = MessageSource::filesRead(files);
    if (lingeringFd >= 0) {
      files[count].descriptor = lingeringFd;
      files[count++].file.inode = 2;
    }
    return count;
  }
};

class WakeupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bases[0] = dir / "a";
    bases[1] = dir / "b";
    for (int i = 0; i < 2; ++i) modules.add(&sources[i], bases[i].c_str());
  }

  std::string dueList() const {
    std::string due;
    for (int i = 0; i < modules.size(); ++i) due += modules.isDue(i) ? "1" : "0";
    return due;
  }

  TempDir dir;
  std::string bases[2];
  FileStandIn sources[2];
  ModuleSet modules;
};

TEST_F(WakeupTest, AChangeWakesOnlyItsModuleAndTheSecondWakesAll) {
  Wakeup wakeup(modules);
  ASSERT_TRUE(wakeup.watch().isWatched(0));
  // b's file is written: only b is visited next, and b's source hears of it.
  ASSERT_TRUE(testSupport::appendTo(bases[1] + ".2005-07-22", "line\n"));
  wakeup.waitForNextRound(true);
  EXPECT_EQ("01", dueList());
  EXPECT_EQ(0, sources[0].changes);
  EXPECT_EQ(1, sources[1].changes);
  // Files of no module wake nothing: the wait runs out at the second, and every module is due.
  ASSERT_TRUE(testSupport::appendTo(dir / "other", "line\n"));
  wakeup.waitForNextRound(true);
  EXPECT_EQ("11", dueList());
  EXPECT_EQ(0, sources[0].changes);
  EXPECT_EQ(1, sources[1].changes);
}

TEST_F(WakeupTest, ARoundThatLeftWorkVisitsEveryModuleAtOnce) {
  Wakeup wakeup(modules);
  modules.setAllDue(false);
  ASSERT_TRUE(testSupport::appendTo(bases[0] + ".2005-07-22", "line\n"));
  wakeup.waitForNextRound(false);
  EXPECT_EQ("11", dueList());
  EXPECT_EQ(1, sources[0].changes);  // what changed meanwhile is still passed on
}

TEST_F(WakeupTest, ASourceThatMovedToAnotherFileIsVisitedAtOnce) {
  const std::string path = bases[0] + ".2005-07-23";
  ASSERT_TRUE(testSupport::appendTo(path, "line\n"));
  Wakeup wakeup(modules);
  wakeup.waitForNextRound(true);  // nothing happens: the second passes
  ASSERT_EQ("11", dueList());
  sources[0].fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(sources[0].fd, 0);
  sources[0].inode = 1;
  sources[0].path = path;
  wakeup.waitForNextRound(true);
  EXPECT_EQ("10", dueList());
  close(sources[0].fd);
}

// A file the source left but still reads for a while (the previous night's, one replaced) wakes
// it when written; once the source lets go of it, it wakes nothing.  Writes to a file of the
// module's directory that no source reads wake nothing either.
TEST_F(WakeupTest, EveryFileASourceStillReadsWakesIt) {
  const std::string old = bases[0] + ".2005-07-22", now = bases[0] + ".2005-07-23";
  ASSERT_TRUE(testSupport::appendTo(old, "line\n"));
  ASSERT_TRUE(testSupport::appendTo(now, "line\n"));
  sources[0].fd = open(now.c_str(), O_RDONLY);
  sources[0].lingeringFd = open(old.c_str(), O_RDONLY);
  ASSERT_GE(sources[0].fd, 0);
  ASSERT_GE(sources[0].lingeringFd, 0);
  sources[0].inode = 1;
  Wakeup wakeup(modules);  // watches both from the start
  ASSERT_TRUE(testSupport::appendTo(old, "late line\n"));
  wakeup.waitForNextRound(true);
  EXPECT_EQ("10", dueList());
  EXPECT_EQ(1, sources[0].changes);
  // Let go of: its writes wait for the second, which makes every module due, none told.
  close(sources[0].lingeringFd);
  sources[0].lingeringFd = -1;
  wakeup.waitForNextRound(true);
  ASSERT_TRUE(testSupport::appendTo(old, "later line\n"));
  ASSERT_TRUE(testSupport::appendTo(dir / "neighbour.csv", "x\n"));
  ASSERT_TRUE(testSupport::appendTo(dir / "neighbour.csv", "y\n"));
  wakeup.waitForNextRound(true);
  EXPECT_EQ("11", dueList());
  EXPECT_EQ(1, sources[0].changes);
  EXPECT_EQ(0, sources[1].changes);
  close(sources[0].fd);
}

// SIGHUP, whether it came before the wait or during it: every module at once, each source told
// of a change (so that it looks at its file), and the status it also asks for only once the
// look is taken.
TEST_F(WakeupTest, SighupLooksAtEveryFileAtOnce) {
  signalFlags::install();
  Wakeup wakeup(modules);
  for (const bool duringTheWait : {false, true}) {
    SCOPED_TRACE(duringTheWait ? "during the wait" : "before the wait");
    modules.setAllDue(false);
    const int changesBefore = sources[0].changes + sources[1].changes;
    std::thread sender;
    if (duringTheWait) {
      const pthread_t waiter = pthread_self();
      sender = std::thread([waiter] {
        testSupport::sleepSeconds(0.2);
        pthread_kill(waiter, SIGHUP);  // to the waiting thread, so that its wait ends
      });
    } else {
      ASSERT_EQ(0, raise(SIGHUP));
      EXPECT_FALSE(signalFlags::takeStatusRequest()) << "status before the look";
    }
    wakeup.waitForNextRound(true);
    if (sender.joinable()) sender.join();
    // A wait run out to the second would make both due too, but tell neither source.
    EXPECT_EQ("11", dueList());
    EXPECT_EQ(changesBefore + 2, sources[0].changes + sources[1].changes);
    EXPECT_TRUE(signalFlags::takeStatusRequest());
    EXPECT_FALSE(signalFlags::takeStatusRequest());
    EXPECT_FALSE(signalFlags::takeLookRequest());
  }
}

}  // namespace
