// The two positions of a source: where it has read to, and the end of the last complete line
// whose message was handed on (moved by pollForwarded once a poll's messages are sent); and
// opening a file at an explicit starting point.
#include <sys/stat.h>

#include <string>

#include "tests/sources/sourceFixture.h"

namespace {

class FilePositions : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    path = nightFile("2005-07-22");
  }

  // The position at offset in the file now at p.
  static FilePosition at(const std::string& p, long offset) {
    struct stat info;
    EXPECT_EQ(stat(p.c_str(), &info), 0) << p;
    FilePosition position;
    position.file = FileIdentity::of(info);
    position.offset = offset;
    return position;
  }

  static std::string text(const FilePosition& p) {
    return std::to_string(p.file.device) + ":" + std::to_string(p.file.inode) + "@" +
           std::to_string(p.offset);
  }

  std::string path;
};

#define EXPECT_POSITION(expected, actual) EXPECT_EQ(text(expected), text(actual))

TEST_F(FilePositions, ReadAndForwardedPositionsOfThePolls) {
  TeskMessageSource closed;
  EXPECT_FALSE(closed.readPosition().known());
  EXPECT_FALSE(closed.forwardedPosition().known());

  append(path, "a\nb\nhalf");  // 8 bytes; the last complete line ends at 4
  TeskMessageSource source(base.c_str(), &now);
  EXPECT_POSITION(at(path, 4), source.readPosition());
  EXPECT_POSITION(at(path, 4), source.forwardedPosition());

  append(path, " line\nc\nd");  // 17 bytes; complete lines up to 16
  EXPECT_EQ(poll(source).text, "half line\nc\n");
  EXPECT_POSITION(at(path, 17), source.readPosition());
  EXPECT_POSITION(at(path, 4), source.forwardedPosition());  // not handed on yet
  source.pollForwarded();
  EXPECT_POSITION(at(path, 16), source.forwardedPosition());

  // A poll that finds nothing moves nothing.
  EXPECT_EQ(poll(source).result, 0);
  source.pollForwarded();
  EXPECT_POSITION(at(path, 16), source.forwardedPosition());

  // The message poll likewise, malformed lines included.
  append(path, "\n12:00:00.000 [Info] x\nno log line\n");
  QelTValOrderedVector<QELMessage*> messages;
  EXPECT_EQ(source.readNewMessages(messages), 1);
  delete messages[0];
  source.pollForwarded();
  EXPECT_POSITION(at(path, 52), source.forwardedPosition());
  EXPECT_POSITION(at(path, 52), source.readPosition());
}

// A line cut to the poll buffer is handed on in its first poll, but the position moves behind
// it only once its newline has been read: a restart from there sends the cut line again rather
// than its tail as a line of its own.
TEST_F(FilePositions, ForwardedPositionStaysBeforeAnOverLongLineUntilItsNewline) {
  append(path, "");
  TeskMessageSource source(base.c_str(), &now);
  append(path, "short\n" + std::string(20000, 'L'));
  poll(source);
  source.pollForwarded();
  EXPECT_POSITION(at(path, 6), source.forwardedPosition());
  EXPECT_EQ(poll(source).text, std::string(8191 - 0, 'L') + "\n");
  source.pollForwarded();
  EXPECT_POSITION(at(path, 6), source.forwardedPosition());
  append(path, "\nnext\n");
  drain(source);
  source.pollForwarded();
  EXPECT_POSITION(at(path, 20000 + 6 + 1 + 5), source.forwardedPosition());
}

TEST_F(FilePositions, ForwardedPositionFollowsTheFilesAcrossTheNightSwitch) {
  setNow(23, 7, 2005, 11, 59, 0);
  const std::string next = nightFile("2005-07-23");
  append(path, "old\n");
  TeskMessageSource source(base.c_str(), &now);
  append(next, "new\n");
  setNow(23, 7, 2005, 12, 0, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(poll(source).result, 0);  // the switch
  testing::internal::GetCapturedStdout();
  source.pollForwarded();
  EXPECT_POSITION(at(path, 4), source.forwardedPosition());
  EXPECT_EQ(poll(source).text, "new\n");
  source.pollForwarded();
  EXPECT_POSITION(at(next, 4), source.forwardedPosition());
  EXPECT_POSITION(at(next, 4), source.readPosition());
  // A late line of the retiring file is handed on from there.
  append(path, "late\n");
  EXPECT_EQ(poll(source).text, "late\n");
  source.pollForwarded();
  EXPECT_POSITION(at(path, 9), source.forwardedPosition());
}

TEST_F(FilePositions, OpensAtTheStartingPointAsked) {
  append(path, "one\ntwo\nthr");
  const TimeStamp night(22, 7, 2005);
  struct Case {
    TeskMessageSource::StartAt start;
    long offset;
    int result;
    std::string first;  // what comes once 'ee\n' is appended
  };
  const Case cases[] = {
      {TeskMessageSource::AtBeginning, 0, 0, "one\ntwo\nthree\n"},
      {TeskMessageSource::AtEnd, 0, 0, "three\n"},
      {TeskMessageSource::AtOffset, 4, 0, "two\nthree\n"},
      {TeskMessageSource::AtOffset, 5, 0, "wo\nthree\n"},  // taken as asked
      {TeskMessageSource::AtOffset, 11, 0, "ee\n"},
      {TeskMessageSource::AtOffset, 500, 0, "three\n"},  // past the end: behind the last line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " offset " + std::to_string(c.offset));
    std::filesystem::remove(path);
    append(path, "one\ntwo\nthr");
    TeskMessageSource source;
    source.setTimeSource(&now);
    testing::internal::CaptureStdout();
    const int result = source.openLogFile(path.c_str(), night, c.start, c.offset);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "opening: " + path + "\n");
    EXPECT_EQ(result, c.result);
    append(path, "ee\n");
    EXPECT_EQ(drain(source), c.first);
  }

  // The flag form: 0 from the beginning, anything else from the end; -1 for no file.
  std::filesystem::remove(path);
  append(path, "one\ntwo\nthr");
  TeskMessageSource flag;
  flag.setTimeSource(&now);
  testing::internal::CaptureStdout();
  const int atEnd = flag.openLogFile(path.c_str(), night, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(atEnd, 0);
  append(path, "ee\n");
  EXPECT_EQ(drain(flag), "three\n");
  testing::internal::CaptureStdout();
  const int atStart = flag.openLogFile(path.c_str(), night, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(atStart, 0);
  EXPECT_EQ(drain(flag), "one\ntwo\nthree\n");
  testing::internal::CaptureStdout();
  const int missing = flag.openLogFile((path + ".none").c_str(), night, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing, MessageSource::NoInput);
}

TEST_F(FilePositions, NamedResults) {
  TeskMessageSource closed;
  EXPECT_EQ(closed.openSource(nullptr), MessageSource::NoInput);
  EXPECT_EQ(closed.positionAtEndOfMessages(), MessageSource::NoInput);
  EXPECT_EQ(closed.rewindToStartOfCurrentMessage(), MessageSource::NotOpen);
  EXPECT_EQ(poll(closed).result, MessageSource::NoInput);
  append(path, "no newline");
  TeskMessageSource source;
  source.setTimeSource(&now);
  testing::internal::CaptureStdout();
  EXPECT_EQ(source.openSource(base.c_str()), MessageSource::NoNewline);
  testing::internal::GetCapturedStdout();
}

TEST_F(FilePositions, FileIdentityNamesTheOpenFileWhateverItsPathNamesNow) {
  const std::string other = dir / "other";
  append(path, "x");
  append(other, "y");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  RWFileExt file(path.c_str(), "r");
  FileIdentity identity;
  ASSERT_EQ(file.identity(identity), 0);
  EXPECT_EQ(identity, FileIdentity::of(info));
  EXPECT_EQ(identity.device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(identity.inode, static_cast<uint64_t>(info.st_ino));
  // Replaced by another file under the same name: the open one keeps its identity.
  std::filesystem::rename(other, path);
  FileIdentity later;
  ASSERT_EQ(file.identity(later), 0);
  EXPECT_EQ(later, identity);
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_NE(FileIdentity::of(info), identity);

  RWFileExt missing((dir / "none").c_str(), "r");
  FileIdentity untouched{7, 7};
  EXPECT_EQ(missing.identity(untouched), -1);
  EXPECT_EQ(untouched.device, 7u);
  EXPECT_EQ(untouched.inode, 7u);
}

}  // namespace
