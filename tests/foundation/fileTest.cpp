// Files on standard I/O streams, and raw reads that follow a file another process appends to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "qelStd/qelStdLib/QelFile.h"
#include "support/rwFileExt.h"
#include "tests/support/tempDir.h"

namespace {

// Each test gets a directory of its own, so fixed names such as "log" cannot collide between
// tests.
class FileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir / name; }

  std::string create(const char* name, const std::string& content) {
    const std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it:
    // the content is in the file before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  static std::string contentOf(const std::string& p) {
    // Reads through a stream of its own and so sees only what the object under test has already
    // flushed.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Another process appends text to the file, as a module's log writer does; it has finished
  // writing when this returns.
  static void appendFromChild(const std::string& p, const std::string& text) {
    // An ASSERT that fails in this helper leaves only the helper; the test that called it goes on,
    // marked as failed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
      // _exit skips destructors, exit handlers and stream buffers inherited from the parent, which
      // would otherwise be run or written a second time.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // One raw read of at most maxBytes, as text ("" for 0); -1 and other failures fail the test.
  static std::string readRaw(RWFileExt& f, unsigned maxBytes) {
    // maxBytes must not exceed these 256 bytes; the tests ask for 100 at most.
    char buffer[256];
    const int n = f.readBytes(buffer, maxBytes);
    EXPECT_GE(n, 0);
    return n > 0 ? std::string(buffer, n) : std::string();
  }

  TempDir dir;
};

TEST_F(FileTest, MissingFileOpenedForReadingIsInvalidAndEveryOperationFails) {
  RWFileExt f(path("missing").c_str(), "r");
  EXPECT_FALSE(f.isValid());
  EXPECT_EQ(nullptr, f.GetStream());
  EXPECT_EQ(QelFile::failedOp, f.getLastOp());
  char buffer[8];
  // -1 tells a failure from the 0 that a raw read gives at the end of a file.
  EXPECT_EQ(-1, f.readBytes(buffer, sizeof buffer));
  char byte = 'k';
  EXPECT_FALSE(f.Read(byte));
  // A failed read leaves the caller's byte as it was.
  EXPECT_EQ('k', byte);
  EXPECT_FALSE(f.Write("x"));
  EXPECT_FALSE(f.SeekTo(0));
  EXPECT_FALSE(f.SeekToEnd());
  EXPECT_FALSE(f.Flush());
  EXPECT_EQ(-1, f.CurOffset());
  EXPECT_FALSE(QelFile::Exists(path("missing").c_str(), F_OK));
}

TEST_F(FileTest, NullModeCreatesAMissingFileAndKeepsAnExistingOne) {
  {
    QelFile created(path("new").c_str(), nullptr);
    ASSERT_TRUE(created.isValid());
    EXPECT_EQ(QelFile::noOp, created.getLastOp());
  }
  EXPECT_TRUE(QelFile::Exists(path("new").c_str(), F_OK));
  EXPECT_EQ("", contentOf(path("new")));

  // The trace over "abc": reading takes 'a' and leaves the offset at 1, the write replaces the 'b'
  // there, and the next read gets 'c' at offset 2. A C stream opened for update needs a flush or a
  // seek between the two directions.
  const std::string kept = create("kept", "abc");
  {
    QelFile f(kept.c_str(), nullptr);
    ASSERT_TRUE(f.isValid());
    char byte = 0;
    ASSERT_TRUE(f.Read(byte));
    EXPECT_EQ('a', byte);
    // Switching from reading to writing: the inserted flush puts the write after the 'a'.
    EXPECT_TRUE(f.Write("X"));
    EXPECT_EQ(QelFile::writeOp, f.getLastOp());
    // And back: the write is flushed before the next byte is read.
    ASSERT_TRUE(f.Read(byte));
    EXPECT_EQ('c', byte);
  }
  EXPECT_EQ("aXc", contentOf(kept));
}

TEST_F(FileTest, DestructorFlushesWhatWasWritten) {
  {
    // The inner block ends the object's life, so the file is compared only after the destructor
    // has run.
    QelFile f(path("out").c_str(), "w");
    ASSERT_TRUE(f.isValid());
    EXPECT_TRUE(f.Write("line one\n"));
    EXPECT_TRUE(f.Write(""));  // writes nothing, yet succeeds
    EXPECT_EQ(QelFile::writeOp, f.getLastOp());
    EXPECT_TRUE(f.Write("two"));
  }
  EXPECT_EQ("line one\ntwo", contentOf(path("out")));
}

TEST_F(FileTest, EmptyFile) {
  QelFile f(create("empty", "").c_str(), "r");
  ASSERT_TRUE(f.isValid());
  EXPECT_TRUE(f.SeekToEnd());
  EXPECT_EQ(0, f.CurOffset());
  EXPECT_FALSE(f.SeekTo(-1));
  EXPECT_EQ(QelFile::failedOp, f.getLastOp());
  char byte = 'k';
  // Running into the end of the file counts as failedOp too, so getLastOp() does not tell an end
  // from an error.
  EXPECT_FALSE(f.Read(byte));
  EXPECT_EQ('k', byte);
  EXPECT_EQ(QelFile::failedOp, f.getLastOp());
}

TEST_F(FileTest, PositioningAndByteReads) {
  QelFile f(create("ab", "ab\n").c_str(), "r");
  ASSERT_TRUE(f.isValid());
  EXPECT_TRUE(f.SeekToEnd());
  EXPECT_EQ(QelFile::noOp, f.getLastOp());
  EXPECT_EQ(3, f.CurOffset());
  char byte = 0;
  // Offset 2 of "ab\n" is the newline. Reading it moves to 3, the end, where the next read fails
  // and leaves the byte alone; a seek is then enough to read again.
  EXPECT_TRUE(f.SeekTo(2));
  EXPECT_TRUE(f.Read(byte));
  EXPECT_EQ('\n', byte);
  EXPECT_EQ(QelFile::readOp, f.getLastOp());
  EXPECT_EQ(3, f.CurOffset());
  EXPECT_FALSE(f.Read(byte));
  EXPECT_EQ('\n', byte);
  EXPECT_TRUE(f.SeekTo(1));
  EXPECT_TRUE(f.Read(byte));
  EXPECT_EQ('b', byte);
  EXPECT_TRUE(f.Flush());
  EXPECT_EQ(QelFile::noOp, f.getLastOp());
}

TEST_F(FileTest, ByteReadAtTheEndSeesWhatAnotherWriterAppendsLater) {
  const std::string p = create("grow", "a");
  QelFile f(p.c_str(), "r");
  char byte = 0;
  ASSERT_TRUE(f.Read(byte));
  // Meets the end of the file. A C stream may go on reporting that end once it is set, yet the
  // read after the append must get 'b' with no seek in between.
  EXPECT_FALSE(f.Read(byte));
  appendFromChild(p, "b");
  ASSERT_TRUE(f.Read(byte));
  EXPECT_EQ('b', byte);
}

TEST_F(FileTest, RawReadsFollowAFileAppendedByAnotherProcess) {
  const std::string p = create("log", "ab\ncd");
  RWFileExt f(p.c_str(), "r");
  ASSERT_TRUE(f.isValid());
  // Moves about as a caller looking for the start of the last line would: to the end, back to
  // offset 3, one byte read, back again. The raw read must then start at 3, although the stream
  // may have buffered bytes beyond it.
  ASSERT_TRUE(f.SeekToEnd());
  ASSERT_TRUE(f.SeekTo(3));
  char byte = 0;
  ASSERT_TRUE(f.Read(byte));
  EXPECT_EQ('c', byte);
  ASSERT_TRUE(f.SeekTo(3));

  EXPECT_EQ("cd", readRaw(f, 100));
  EXPECT_EQ("", readRaw(f, 100));
  EXPECT_EQ("", readRaw(f, 100));  // no end-of-file state lasts
  appendFromChild(p, "e\n");
  EXPECT_EQ("e\n", readRaw(f, 100));
  EXPECT_EQ("", readRaw(f, 100));

  // A second descriptor in this process writes in pieces, as a writer between two polls.
  const int writer = open(p.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(3, write(writer, "fgh", 3));
  // Both writes are complete before the first read, so it is the limit of 3 that splits the text.
  ASSERT_EQ(2, write(writer, "i\n", 2));
  EXPECT_EQ("fgh", readRaw(f, 3));
  EXPECT_EQ("i\n", readRaw(f, 100));
  EXPECT_EQ("", readRaw(f, 100));
  close(writer);
  EXPECT_EQ(QelFile::noOp, f.getLastOp());  // raw reads leave the last operation alone
}

TEST_F(FileTest, RawReadStartsWhereAByteReadLeftAFileLargerThanTheStreamBuffer) {
  std::string content;
  // The letters repeat every 26 bytes, so a raw read that starts at a wrong offset gives other
  // text unless it is off by a multiple of 26. A slip of 4096 bytes, for example, shows as a shift
  // of 14 letters.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + i % 26);
  const std::string p = create("big", content);
  RWFileExt f(p.c_str(), "r");
  ASSERT_TRUE(f.SeekTo(9000));
  char byte = 0;
  // To give one byte the stream fills its buffer, which leaves the descriptor well past 9001. A
  // raw read that took the descriptor's position as it stands would skip that stretch.
  ASSERT_TRUE(f.Read(byte));
  EXPECT_EQ(content[9000], byte);
  // The stream has read far ahead; the raw read starts right after the byte read.
  EXPECT_EQ(content.substr(9001, 100), readRaw(f, 100));
  EXPECT_EQ(content.substr(9101, 100), readRaw(f, 100));

  ASSERT_TRUE(f.SeekToEnd());
  EXPECT_EQ("", readRaw(f, 100));
  appendFromChild(p, "tail");
  EXPECT_EQ("tail", readRaw(f, 100));
}

// No seek or byte read comes first. The third read is short, 2 bytes of the 4 asked for, and only
// the fourth gives 0.
TEST_F(FileTest, RawReadsRightAfterOpeningStartAtTheBeginning) {
  RWFileExt f(create("ten", "0123456789").c_str(), "r");
  ASSERT_TRUE(f.isValid());
  EXPECT_EQ("0123", readRaw(f, 4));
  EXPECT_EQ("4567", readRaw(f, 4));
  EXPECT_EQ("89", readRaw(f, 4));
  EXPECT_EQ("", readRaw(f, 4));
}

TEST_F(FileTest, ExistsTellsWhetherThePathIsAccessible) {
  const std::string readable = create("readable", "x");
  const std::string locked = create("locked", "x");
  // Mode 0 takes away every permission, yet F_OK asks only whether the path exists and so still
  // succeeds.
  ASSERT_EQ(0, chmod(locked.c_str(), 0));
  EXPECT_TRUE(QelFile::Exists(readable.c_str(), R_OK));
  EXPECT_TRUE(QelFile::Exists(locked.c_str(), F_OK));
  EXPECT_FALSE(QelFile::Exists(path("missing").c_str(), R_OK));
  EXPECT_FALSE(QelFile::Exists((readable + "/below").c_str(), F_OK));

  // Permissions bind only a process without privileges: ask from one.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root passes permission checks whatever the mode, so the child gives up its privileges first.
    if (geteuid() == 0) {
      // The directory is opened to others, since the new user has to pass through it to reach the
      // readable file.
      chmod(dir.path().c_str(), 0755);
      // The group goes first: once the user is changed, the process may no longer change its
      // group. Status 2 sets a failed switch apart from a wrong answer, which gives 1.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    }
    const bool ok = !QelFile::Exists(locked.c_str(), R_OK) &&
                    QelFile::Exists(readable.c_str(), R_OK) &&
                    !QelFile::Exists(path("missing").c_str(), R_OK);
    // A failed EXPECT in the child would not be counted by the parent, so the result travels as
    // the exit status.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(FileTest, FileSystemQueriesOnAMissingPathLeaveTheirOutputsAlone) {
  const std::string missing = path("missing");
  unsigned uid = 11, gid = 12;
  // All the start values differ, so an output that was overwritten, or swapped with another, is
  // noticed.
  long accessTime = 21, modifyTime = 22, changeTime = 23, bytes = 31;
  // Cleared so that ENOENT can only come from the call below, which has to leave errno readable
  // for its caller.
  errno = 0;
  EXPECT_EQ(-1, RWFileExt::fileId(missing.c_str(), uid, gid));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, RWFileExt::fileTimes(missing.c_str(), accessTime, modifyTime, changeTime));
  EXPECT_EQ(-1, RWFileExt::size(missing.c_str(), bytes));
  EXPECT_EQ(11u, uid);
  EXPECT_EQ(12u, gid);
  EXPECT_EQ(21, accessTime);
  EXPECT_EQ(22, modifyTime);
  EXPECT_EQ(23, changeTime);
  EXPECT_EQ(31, bytes);
}

TEST_F(FileTest, FileSystemQueriesOnAnExistingFileFollowingLinks) {
  const std::string p = create("sized", std::string(1234, 'z'));
  const std::string link = path("link");
  ASSERT_EQ(0, symlink(p.c_str(), link.c_str()));

  long bytes = -5;
  // Asked through the link: the answer must be the 1234 bytes of the target, not the length of the
  // path that the link holds.
  EXPECT_EQ(0, RWFileExt::size(link.c_str(), bytes));
  RWFileExt f(p.c_str(), "r");
  ASSERT_TRUE(f.SeekToEnd());
  EXPECT_EQ(f.CurOffset(), bytes);
  EXPECT_EQ(1234, bytes);

  unsigned uid = 0, gid = 0;
  // A new file may take its group from the directory, so the owner and group are set to known
  // values before they are compared.
  ASSERT_EQ(0, chown(p.c_str(), geteuid(), getegid()));
  EXPECT_EQ(0, RWFileExt::fileId(link.c_str(), uid, gid));
  EXPECT_EQ(geteuid(), uid);
  EXPECT_EQ(getegid(), gid);

  // utimes takes the access time first and the modification time second; two different values
  // reveal outputs that are mixed up.
  const struct timeval times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(0, utimes(p.c_str(), times));
  long accessTime = 0, modifyTime = 0, changeTime = 0;
  EXPECT_EQ(0, RWFileExt::fileTimes(link.c_str(), accessTime, modifyTime, changeTime));
  EXPECT_EQ(1000000000, accessTime);
  EXPECT_EQ(1100000000, modifyTime);
  EXPECT_GT(changeTime, 1100000000);  // set by the utimes call itself, i.e. now
}

}  // namespace
