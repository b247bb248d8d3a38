// Found by the whole-program test with 10 MB of random bytes: a message poll that took a buffer
// of text without a single log line in it reported no message, so the forwarding loop moved on
// and read the next buffer a round later, 8 KiB a second.  A stretch of text that is not log
// lines (a stack trace, garbage) must not hold back the lines behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sources/teskMsgSrc.h"
#include "tests/support/tempDir.h"

namespace {

class UnparsedTextFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    daily = dir / "mod.2005-07-22";
    append("");
  }

  // The module's writer: a descriptor of its own, opened for appending.
  void append(const std::string& text) {
    int fd = open(daily.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
    close(fd);
  }

  TempDir dir;
  std::string daily;
  TimeStamp now{"2005-07-23T03:00:00"};
};

struct Stretch {
  const char* name;
  std::string text;  // what comes before the log line
};

// Every poll reports what it read, also when it found no message: draining on while a poll
// reads anything reaches the line behind the stretch, one buffer a poll.
TEST_F(UnparsedTextFaults, PollsReadThroughAStretchWithoutLogLinesToTheLineBehindIt) {
  std::string trace;
  while (trace.size() < 200 * 1024) trace += "    at com.example.Motor.step(Motor.java:42)\n";
  std::string garbage(300 * 1024, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  std::string words;
  while (words.size() < 3 * 1024 * 1024) words += "no log line here, only words\n";
  const Stretch stretches[] = {
      {"stack trace", trace}, {"binary bytes", garbage + "\n"}, {"3 MiB of words", words}};
  for (const Stretch& stretch : stretches) {
    SCOPED_TRACE(stretch.name);
    TeskMessageSource source((dir / "mod").c_str(), &now);
    ASSERT_TRUE(source.isValid());
    const std::string appended = stretch.text + "12:00:00.000 [Error] behind the stretch\n";
    append(appended);
    QelTValOrderedVector<QELMessage*> out;
    size_t read = 0;
    int polls = 0;
    do {
      source.readNewMessages(out);
      EXPECT_LE(source.bytesReadByLastPoll(), TeskMessageSource::PollBufferSize);
      read += static_cast<size_t>(source.bytesReadByLastPoll());
      ++polls;
    } while (source.bytesReadByLastPoll() > 0 && polls < 10000);
    EXPECT_EQ(appended.size(), read);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("behind the stretch", out[0]->message);
    delete out[0];
  }
}

}  // namespace
