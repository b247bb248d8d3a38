// The source started from a position saved by an earlier run: which file it reads and from
// where, the night-by-night catch-up from an earlier night's file, and the forwarded position
// (file name, identity, offset) that the next save takes; ten years down, walked night by night
// at one look per night.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "sources/modulePath.h"
#include "tests/sources/sourceFixture.h"

namespace {

class SavedStart : public SourceFixture {
 protected:
  // Starts a source on base from (file, identity, offset), the 'opening: ' lines held back.
  std::unique_ptr<TeskMessageSource> startFrom(const std::string& file, FileIdentity id, long offset,
                                               int* result = nullptr) {
    testing::internal::CaptureStdout();
    std::unique_ptr<TeskMessageSource> source(new TeskMessageSource(nullptr, &now));
    ModuleStanding kept;
    kept.files.emplace_back();
    kept.files.back().path = file;
    kept.files.back().position = FilePosition{id, offset};
    const int r = source->openFromStanding(base.c_str(), kept);
    if (result != nullptr) *result = r;
    testing::internal::GetCapturedStdout();
    return source;
  }
  // The file a restart would read on in: the first of where the source stands.
  static std::string keptFile(TeskMessageSource& source) {
    ModuleStanding standing;
    source.standing(standing);
    return standing.files.empty() ? "" : standing.files[0].path;
  }
};

// Which file is read from where, for each way the saved file may have fared while the
// program was down.  The night is that of 2005-07-22.
TEST_F(SavedStart, ReadsOnFromTheSavedOffsetOnlyInTheSameFileAtLeastThatLong) {
  const std::string night = nightFile("2005-07-22");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> whileDown;  // given the saved file's path
    bool savedIdentity;                                 // the entry holds the file's identity
    const char* savedName;                              // null: the night's file
    std::string expected;
  };
  const Case cases[] = {
      {"grown", [](const std::string& f) { append(f, "down 1\ndown 2\n"); }, true, nullptr,
       "down 1\ndown 2\n"},
      {"untouched", [](const std::string&) {}, true, nullptr, ""},
      {"replaced",
       [](const std::string& f) {
         std::filesystem::rename(f, f + ".old");
         append(f, "new first\nnew second\nnew third\n");
       },
       true, nullptr, "new first\nnew second\nnew third\n"},
      {"cut shorter",
       [](const std::string& f) {
         std::filesystem::resize_file(f, 0);
         append(f, "again\n");
       },
       true, nullptr, "again\n"},
      {"other identity in the entry", [](const std::string& f) { append(f, "x\n"); }, false,
       nullptr, "before 1\nbefore 2\nx\n"},
      {"entry names no daily file of the module", [](const std::string& f) { append(f, "y\n"); },
       true, "elsewhere", "before 1\nbefore 2\ny\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(night);
    std::filesystem::remove(night + ".old");
    append(night, "before 1\nbefore 2\n");
    const long offset = static_cast<long>(std::filesystem::file_size(night));
    const FileIdentity id = c.savedIdentity ? identityOf(night) : FileIdentity{12345, 67890};
    c.whileDown(night);
    const std::string savedName = c.savedName != nullptr ? base + c.savedName : night;
    int result = -99;
    std::unique_ptr<TeskMessageSource> source = startFrom(savedName, id, offset, &result);
    EXPECT_EQ(0, result);
    ASSERT_TRUE(source->isValid());
    EXPECT_EQ(c.expected, drain(*source));
  }
}

// The forwarded position names the daily file and moves only when the caller says the poll's
// lines went out; a restart from it reads what followed.
TEST_F(SavedStart, ForwardedPositionNamesTheFileAndRestartsBehindTheLastLineHandedOn) {
  const std::string night = nightFile("2005-07-22");
  append(night, "old\n");
  std::unique_ptr<TeskMessageSource> source = startFrom(night, identityOf(night), 0);
  EXPECT_EQ(night, keptFile(*source));
  EXPECT_EQ(0, source->forwardedPosition().offset);
  EXPECT_EQ("old\n", poll(*source).text);
  EXPECT_EQ(0, source->forwardedPosition().offset);  // not yet handed on
  source->pollForwarded();
  EXPECT_EQ(4, source->forwardedPosition().offset);
  append(night, "sent\nheld back\npart");
  EXPECT_EQ("sent\nheld back\n", poll(*source).text);  // never marked as handed on
  const FilePosition at = source->forwardedPosition();
  EXPECT_EQ(identityOf(night).inode, at.file.inode);
  source.reset();

  std::unique_ptr<TeskMessageSource> again = startFrom(night, identityOf(night), at.offset);
  append(night, "ial\n");
  EXPECT_EQ("sent\nheld back\npartial\n", drain(*again));
}

// Stopped on the night of the 20th and started on that of the 22nd: the rest of the 20th's
// file, then the 21st's and the 22nd's files whole, night after night; a night without a file
// is passed over.
TEST_F(SavedStart, FromAnEarlierNightGoesThroughEveryLaterNightInOrder) {
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "no file for the 21st" : "a file each night");
    for (const char* date : {"2005-07-20", "2005-07-21", "2005-07-22"}) {
      std::filesystem::remove(nightFile(date));
    }
    const std::string first = nightFile("2005-07-20");
    append(first, "sent on the 20th\n");
    const long offset = static_cast<long>(std::filesystem::file_size(first));
    append(first, "20 a\n20 b\n");
    if (!gap) append(nightFile("2005-07-21"), "21 a\n21 b\n");
    append(nightFile("2005-07-22"), "22 a\n");
    setNow(23, 7, 2005, 3, 0, 0);  // the night of the 22nd
    std::unique_ptr<TeskMessageSource> source = startFrom(first, identityOf(first), offset);
    ASSERT_TRUE(source->isValid());
    EXPECT_EQ(gap ? "20 a\n20 b\n22 a\n" : "20 a\n20 b\n21 a\n21 b\n22 a\n", drainAcrossNights(*source));
    source->pollForwarded();
    EXPECT_EQ(nightFile("2005-07-22"), keptFile(*source));
    // Caught up: tonight's file is followed as usual.
    append(nightFile("2005-07-22"), "22 b\n");
    EXPECT_EQ("22 b\n", drainAcrossNights(*source));
  }
}

// Ten years down (3654 nights): the walk goes through every night from the kept one, whatever
// the distance, at one look per night.  A walk that found nothing is not made again: each quiet
// poll (or retry) after it looks at the clock's night only.  The looks are counted by strace in
// a second run of this test: every system call that names a daily file of the module.
struct LongStop {
  const char* name;
  bool waiting;          // the source waited for the kept night's file, else it followed it
  bool fileInBetween;    // a file of 2000-02-29 was written while down
  int quietRounds;       // polls (or retries) that find nothing, after the first drain, before
                         // tonight's file appears
  const char* expected;  // what the source reads, all rounds over
};

const LongStop LongStops[] = {
    {"followed, a file in between", false, true, 0, "95 rest\nleap\n22 a\n"},
    {"followed, nothing until tonight's file", false, false, 50, "95 rest\n22 a\n"},
    {"waiting, nothing until tonight's file", true, false, 50, "22 a\n"},
};
constexpr long NightsDown = 3654;  // 1995-07-21 to 2005-07-22

class LongStopWalk : public SavedStart {
 protected:
  // Runs one case and returns what the source read.
  std::string walk(const LongStop& c) {
    const std::string kept = nightFile("1995-07-20");
    long offset = 0;
    if (!c.waiting) {
      append(kept, "95 sent\n");
      offset = static_cast<long>(std::filesystem::file_size(kept));
      append(kept, "95 rest\n");
    }
    if (c.fileInBetween) append(nightFile("2000-02-29"), "leap\n");
    setNow(23, 7, 2005, 3, 0, 0);  // the night of 2005-07-22
    std::unique_ptr<TeskMessageSource> source;
    if (c.waiting) {
      testing::internal::CaptureStdout();
      source.reset(new TeskMessageSource(nullptr, &now));
      ModuleStanding standing;
      standing.waitingNight = modulePath::nightNumber(TimeStamp(TimeStamp(20, 7, 1995), 12, 0, 0));
      source->openFromStanding(base.c_str(), standing);
      testing::internal::GetCapturedStdout();
    } else {
      source = startFrom(kept, identityOf(kept), offset);
    }
    std::string read = source->isValid() ? drainAcrossNights(*source) : "";
    for (int round = 0; round < c.quietRounds; ++round) {
      testing::internal::CaptureStdout();
      if (source->isValid()) {
        const Poll quiet = poll(*source);
        if (quiet.result > 0) read += quiet.text;
      } else {
        source->retryOpenSource();
      }
      testing::internal::GetCapturedStdout();
    }
    append(nightFile("2005-07-22"), "22 a\n");
    if (!source->isValid()) {
      testing::internal::CaptureStdout();
      source->retryOpenSource();
      testing::internal::GetCapturedStdout();
    }
    return read + drainAcrossNights(*source);
  }
};

TEST_F(LongStopWalk, TenYearsDownAreWalkedAtOneLookPerNight) {
  if (const char* which = getenv("TMS_LONG_STOP_CASE")) {
    walk(LongStops[atoi(which)]);
    return;
  }
  for (const LongStop& c : LongStops) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, walk(c));
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  for (size_t i = 0; i < sizeof LongStops / sizeof LongStops[0]; ++i) {
    const LongStop& c = LongStops[i];
    SCOPED_TRACE(c.name);
    const std::string trace = dir / "trace";
    // The leak check cannot run under a tracer; the untraced run makes it.
    const std::string command =
        "TMS_LONG_STOP_CASE=" + std::to_string(i) +
        " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\""
        " strace -f -qq -o '" +
        trace + "' '" + self +
        "' --gtest_filter=LongStopWalk.TenYearsDownAreWalkedAtOneLookPerNight"
        " >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    std::ifstream lines(trace);
    long looks = 0;
    for (std::string line; std::getline(lines, line);) {
      looks += line.find("/ccd.") != std::string::npos;
    }
    // Each night once, each quiet round once more (the clock's night), and a few calls for each
    // file opened or written.
    EXPECT_GE(looks, NightsDown);
    EXPECT_LE(looks, NightsDown + c.quietRounds + 60);
  }
}

// Saved before noon in the old night's file, started after it: the old file's rest first,
// then the new night's file from its start.
TEST_F(SavedStart, StoppedBeforeNoonAndStartedAfterItReadsBothNightsOnce) {
  const std::string oldFile = nightFile("2005-07-22");
  const std::string newFile = nightFile("2005-07-23");
  append(oldFile, "sent\n");
  const long offset = static_cast<long>(std::filesystem::file_size(oldFile));
  append(oldFile, "old while down\n");
  append(newFile, "new while down\n");
  setNow(23, 7, 2005, 12, 0, 30);
  std::unique_ptr<TeskMessageSource> source = startFrom(oldFile, identityOf(oldFile), offset);
  EXPECT_EQ("old while down\nnew while down\n", drainAcrossNights(*source));
}

}  // namespace
