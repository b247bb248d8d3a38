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

namespace {

class UnparsedTextFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tms-faults.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir = pattern;
    daily = dir + "/mod.2005-07-22";
    append("");
  }
  void TearDown() override {
    unlink(daily.c_str());
    rmdir(dir.c_str());
  }

  // The module's writer: a descriptor of its own, opened for appending.
  void append(const std::string& text) {
    int fd = open(daily.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
    close(fd);
  }

  std::string dir, daily;
  TimeStamp now{"2005-07-23T03:00:00"};
};

struct Stretch {
  const char* name;
  std::string text;  // what comes before the log line
};

TEST_F(UnparsedTextFaults, OnePollReachesTheLineBehindAStretchWithoutLogLines) {
  std::string trace;
  while (trace.size() < 200 * 1024) trace += "    at com.example.Motor.step(Motor.java:42)\n";
  std::string garbage(300 * 1024, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  const Stretch stretches[] = {{"stack trace", trace}, {"binary bytes", garbage + "\n"}};
  for (const Stretch& stretch : stretches) {
    SCOPED_TRACE(stretch.name);
    TeskMessageSource source((dir + "/mod").c_str(), &now);
    ASSERT_TRUE(source.isValid());
    append(stretch.text + "12:00:00.000 [Error] behind the stretch\n");
    QelTValOrderedVector<QELMessage*> out;
    EXPECT_EQ(1, source.readNewMessages(out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("behind the stretch", out[0]->message);
    delete out[0];
  }
}

// The reading through is bounded: a stretch longer than the bound is taken over several polls,
// each of which returns, and the line behind it still arrives.
TEST_F(UnparsedTextFaults, AVeryLongStretchIsReadInBoundedPolls) {
  TeskMessageSource source((dir + "/mod").c_str(), &now);
  std::string junk;
  while (junk.size() < 3 * 1024 * 1024) junk += "no log line here, only words\n";
  append(junk + "12:00:00.000 [Info] at last\n");
  QelTValOrderedVector<QELMessage*> out;
  int polls = 0;
  while (out.size() == 0 && polls < 100) {
    ++polls;
    source.readNewMessages(out);
  }
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("at last", out[0]->message);
  EXPECT_GT(polls, 1) << "3 MiB were read in one poll: the bound did not hold";
  delete out[0];
}

}  // namespace
