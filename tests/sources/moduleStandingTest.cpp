// Where a source stands and what it makes of it: the content check that tells a file written
// again, or created again on its old inode, from the file that was read (at a start from a kept
// standing, and while running at a reported change); the night walk that reads every night's
// file whatever the clock does; the minute a replaced file is still read; the files and offsets
// a source reports, two files in the minute after a switch, the night it waits for; and a file
// reached through two module paths, followed by one source.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sources/modulePath.h"
#include "sources/openModuleFiles.h"
#include "tests/sources/sourceFixture.h"

namespace {

class ModuleStandingTest : public SourceFixture {
 protected:
  // The check of a file that held text, at offset: its first line and the bytes before offset.
  static ContentCheck checkOf(const std::string& text, size_t offset) {
    ContentCheck check;
    size_t head = text.find('\n');
    head = head == std::string::npos ? text.size() : head + 1;
    if (head > ContentCheck::HeadBytes) head = ContentCheck::HeadBytes;
    memcpy(check.head, text.data(), head);
    check.headLength = static_cast<uint8_t>(head);
    const size_t tail = offset < ContentCheck::TailBytes ? offset : ContentCheck::TailBytes;
    memcpy(check.tail, text.data() + offset - tail, tail);
    check.tailLength = static_cast<uint8_t>(tail);
    return check;
  }

  static KeptFile kept(const std::string& path, FileIdentity id, long offset,
                       const ContentCheck& check = ContentCheck()) {
    KeptFile file;
    file.path = path;
    file.position = FilePosition{id, offset};
    file.check = check;
    return file;
  }

  // A retry, its 'opening: ' line held back.
  static int retry(TeskMessageSource& source) {
    testing::internal::CaptureStdout();
    const int result = source.retryOpenSource();
    testing::internal::GetCapturedStdout();
    return result;
  }

  static ModuleStanding standingOf(TeskMessageSource& source) {
    ModuleStanding standing;
    source.standing(standing);
    return standing;
  }

  // The night of 2005-07-<day>, as a standing counts it.
  static long nightNumber(unsigned day) {
    return modulePath::nightNumber(TimeStamp(TimeStamp(day, 7, 2005), 12, 0, 0));
  }

  void at(unsigned day, unsigned hours, unsigned minutes = 0, unsigned seconds = 0) {
    setNow(day, 7, 2005, hours, minutes, seconds);
  }
};

// A kept file is read on from its offset only while it is the file that was read: the same
// identity, at least the offset long, and its content check holding.
TEST_F(ModuleStandingTest, AKeptFileIsReadOnOnlyWhileItsContentIsWhatWasRead) {
  const std::string old = "old first line\nold second\n";
  struct Case {
    const char* name;
    std::string nowHeld;  // what the file holds at the start (the same inode throughout)
    bool withCheck;       // the kept standing has a content check (else: an entry without one)
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"grown", old + "new line\n", true, "new line\n"},
      {"created again on the inode, longer", "another file first line\nanother second\nx\n", true,
       "another file first line\nanother second\nx\n"},
      {"the same first line, written again after it",
       "old first line\nwritten again: longer\n", true,
       "old first line\nwritten again: longer\n"},
      {"cut shorter", "short\n", true, "short\n"},
      {"without a check, grown", old + "new line\n", false, "new line\n"},
      // An entry without a check (from a state file that kept none) is trusted by its
      // identity and length, as before checks were kept: read on from its offset.
      {"without a check, created again", "another file first line\nanother second\nx\n", false,
       "other second\nx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = nightFile("2005-07-22");
    std::filesystem::remove(path);
    append(path, old);
    const FileIdentity id = identityOf(path);
    // Rewritten in place: the inode stays, as a file created again on it would have it.
    ASSERT_EQ(0, truncate(path.c_str(), 0));
    append(path, c.nowHeld);
    ASSERT_EQ(id, identityOf(path));
    ModuleStanding standing;
    standing.files.push_back(kept(path, id, static_cast<long>(old.size()),
                                  c.withCheck ? checkOf(old, old.size()) : ContentCheck()));
    testing::internal::CaptureStdout();
    TeskMessageSource source(nullptr, &now);
    EXPECT_EQ(0, source.openFromStanding(base.c_str(), standing));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.expected, drain(source));
  }
}

// While running, a reported change looks at the bytes before the position before reading: a
// file cut and written past the position again is read anew, with the "truncated: " line; a
// file that only grew is read on, and a quiet round looks at nothing.
TEST_F(ModuleStandingTest, AFileWrittenAgainPastThePositionIsReadAnew) {
  const std::string path = nightFile("2005-07-22");
  append(path, "held line\n");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  append(path, "first\n");
  source.changeReported();
  EXPECT_EQ("first\n", drain(source));
  EXPECT_EQ(0, source.counters().truncations);
  ASSERT_EQ(0, truncate(path.c_str(), 0));
  append(path, "written again, longer than before\n");
  source.changeReported();
  EXPECT_EQ("written again, longer than before\n", drain(source));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("truncated: " + path + "\n")) << out;
  EXPECT_EQ(1u, source.counters().truncations);
  append(path, "then grown\n");
  source.changeReported();
  EXPECT_EQ("then grown\n", drain(source));
  EXPECT_EQ(1u, source.counters().truncations);
}

// The clock while the source runs: every night's file is read, one night after the other.
TEST_F(ModuleStandingTest, TheNightsAreWalkedOneAtATime) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // the nights whose files exist, each holding its date
    unsigned jumpTo;                 // the clock jumps to 10:00 on that day of July
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"two nights ahead", {"2005-07-21", "2005-07-22"}, 23, "2005-07-21\n2005-07-22\n"},
      {"a night without a file passed over", {"2005-07-22"}, 23, "2005-07-22\n"},
      {"a week ahead", {"2005-07-21", "2005-07-24", "2005-07-26"}, 27,
       "2005-07-21\n2005-07-24\n2005-07-26\n"},
      {"a later file before the clock's night", {"2005-07-21"}, 23, "2005-07-21\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    at(21, 10);  // the night of 2005-07-20
    append(nightFile("2005-07-20"), "held\n");
    testing::internal::CaptureStdout();
    TeskMessageSource source(base.c_str(), &now);
    testing::internal::GetCapturedStdout();
    append(nightFile("2005-07-20"), "last of 07-20\n");
    for (const char* night : c.files) append(nightFile(night), std::string(night) + "\n");
    at(c.jumpTo, 10);
    EXPECT_EQ(std::string("last of 07-20\n") + c.expected, drainAcrossNights(source));
  }
}

// A night only tried does not hold a waiting source: once the clock is back, it waits on the
// clock's night, whose file is read from its start.
TEST_F(ModuleStandingTest, ANightOnlyTriedDoesNotHoldAWaitingSource) {
  at(22, 11, 59);  // the night of 2005-07-21
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(source.isValid());
  EXPECT_EQ(nightNumber(21), standingOf(source).waitingNight);
  at(22, 14, 59);  // three hours ahead: the night of 2005-07-22, tried
  EXPECT_EQ(MessageSource::NoInput, retry(source));
  EXPECT_EQ(nightNumber(22), standingOf(source).waitingNight);
  at(22, 11, 59, 5);
  EXPECT_EQ(MessageSource::NoInput, retry(source));
  EXPECT_EQ(nightNumber(21), standingOf(source).waitingNight);
  append(nightFile("2005-07-21"), "back on time\n");
  EXPECT_EQ(0, retry(source));
  EXPECT_EQ("back on time\n", drain(source));
}

// The clock steps back across noon after the old file's minute: the file left is followed again
// from where it was left, and the new one from where it was left once the clock is past noon.
TEST_F(ModuleStandingTest, AFileLeftIsFollowedAgainWhenTheClockStepsBack) {
  const std::string oldFile = nightFile("2005-07-22"), newFile = nightFile("2005-07-23");
  at(23, 11, 59, 40);
  append(oldFile, "held\n");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  testing::internal::GetCapturedStdout();
  append(oldFile, "before noon\n");
  EXPECT_EQ("before noon\n", drainAcrossNights(source));
  at(23, 12, 0, 10);
  append(newFile, "after noon\n");
  EXPECT_EQ("after noon\n", drainAcrossNights(source));
  at(23, 12, 1, 30);
  EXPECT_EQ("", drainAcrossNights(source));  // the old file's minute is over
  at(23, 11, 59, 40);
  EXPECT_EQ("", drainAcrossNights(source));
  append(oldFile, "stepped back\n");
  EXPECT_EQ("stepped back\n", drainAcrossNights(source));
  at(23, 12, 0, 20);
  append(newFile, "noon again\n");
  EXPECT_EQ("noon again\n", drainAcrossNights(source));
}

// A rotation by rename and create: the renamed file is read on for the minute, before the new
// one, and then no longer.
TEST_F(ModuleStandingTest, AReplacedFileIsReadForAMinute) {
  const std::string path = nightFile("2005-07-22");
  at(23, 3);
  append(path, "held\n");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  testing::internal::GetCapturedStdout();
  std::filesystem::rename(path, path + ".1");
  append(path, "in the new file\n");
  source.changeReported();
  EXPECT_EQ("in the new file\n", drainAcrossNights(source));
  append(path + ".1", "late in the renamed file\n");
  at(23, 3, 0, 30);
  EXPECT_EQ("late in the renamed file\n", drainAcrossNights(source));
  at(23, 3, 1, 1);
  EXPECT_EQ("", drainAcrossNights(source));
  append(path + ".1", "after the minute\n");
  append(path, "new again\n");
  EXPECT_EQ("new again\n", drainAcrossNights(source));
}

// What a source reports: the file it follows at the end of the last line handed on, and in the
// minute after a switch the old file too, each with its own offset; given back at a start, both
// are read on from there.
TEST_F(ModuleStandingTest, BothFilesOfTheMinuteAfterASwitchAreReportedAndTakenUp) {
  const std::string oldFile = nightFile("2005-07-22"), newFile = nightFile("2005-07-23");
  at(23, 11, 59, 50);
  append(oldFile, "held\n");
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  testing::internal::GetCapturedStdout();
  append(newFile, "new 1\n");
  at(23, 12, 0, 1);
  EXPECT_EQ("new 1\n", drainAcrossNights(source));
  append(oldFile, "late\n");
  EXPECT_EQ("late\n", drain(source));
  ModuleStanding standing = standingOf(source);
  EXPECT_EQ(standing, standingOf(source));  // not handed on yet: unchanged
  source.pollForwarded();
  standing = standingOf(source);
  ASSERT_EQ(2u, standing.files.size());
  EXPECT_EQ(newFile, standing.files[0].path);
  EXPECT_EQ(6, standing.files[0].position.offset);
  EXPECT_EQ(identityOf(newFile), standing.files[0].position.file);
  EXPECT_EQ(0, memcmp("new 1\n", standing.files[0].check.head, 6));
  EXPECT_EQ(oldFile, standing.files[1].path);
  EXPECT_EQ(10, standing.files[1].position.offset);
  EXPECT_EQ(0, memcmp("held\nlate\n", standing.files[1].check.tail, 10));
  EXPECT_EQ(-1, standing.waitingNight);

  // Stopped here; meanwhile a line in each file.
  append(oldFile, "late while down\n");
  append(newFile, "new while down\n");
  at(23, 12, 0, 20);
  TeskMessageSource again(nullptr, &now);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, again.openFromStanding(base.c_str(), standing));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("late while down\nnew while down\n", drainAcrossNights(again));
  EXPECT_EQ(standing.files[1].path, standingOf(again).files.at(1).path);  // read on for the minute
}

// A waiting source reports the night it waits for; given back at a start, the file of that
// night, appeared meanwhile, is read from its start.
TEST_F(ModuleStandingTest, TheNightWaitedForIsReportedAndWaitedForAgain) {
  testing::internal::CaptureStdout();
  TeskMessageSource source(base.c_str(), &now);
  const ModuleStanding standing = standingOf(source);
  EXPECT_TRUE(standing.files.empty());
  EXPECT_EQ(nightNumber(22), standing.waitingNight);
  append(nightFile("2005-07-22"), "written while down\n");
  TeskMessageSource again(nullptr, &now);
  EXPECT_EQ(0, again.openFromStanding(base.c_str(), standing));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("written while down\n", drain(again));
}

// One file under two module paths: whichever source opens it first follows it; the other is
// refused it until the first lets it go.
TEST_F(ModuleStandingTest, AFileFollowedByOneSourceIsRefusedToAnother) {
  OpenModuleFiles openFiles;
  const std::string path = nightFile("2005-07-22");
  std::filesystem::create_directories(dir / "sub");
  const std::string alias = dir / "sub/ccd";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    TeskMessageSource first(base.c_str(), &now, &openFiles);
    TeskMessageSource second(alias.c_str(), &now, &openFiles);
    append(path, "");
    std::filesystem::create_symlink(path, alias + ".2005-07-22");
    EXPECT_EQ(0, first.retryOpenSource());
    EXPECT_EQ(MessageSource::NoInput, second.retryOpenSource());
    append(path, "once\n");
    EXPECT_EQ("once\n", drain(first));
    EXPECT_EQ(MessageSource::NoInput, second.retryOpenSource());
    first.closeSource();
    EXPECT_EQ(0, second.retryOpenSource());
    EXPECT_TRUE(openFiles.held(identityOf(path)));
  }
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("tmsTest: " + alias + ".2005-07-22 is followed already"))
      << err;
  EXPECT_FALSE(openFiles.held(identityOf(path)));  // every source let it go
}

}  // namespace
