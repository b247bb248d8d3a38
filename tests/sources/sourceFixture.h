// The small world a daily log file source needs in a test: a temporary directory holding the
// module's night files, a clock the test sets by hand, and a writer that appends to the files
// through a descriptor of its own, as the module does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/teskMsgSrc.h"
#include "support/filePosition.h"
#include "tests/support/tempDir.h"
#include "time/TimeStamp.h"

class SourceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir / "ccd";
    setNow(23, 7, 2005, 3, 0, 0);  // the night of 2005-07-22
  }

  void setNow(unsigned day, unsigned month, unsigned year, unsigned hours, unsigned minutes,
              unsigned seconds) {
    now = TimeStamp(TimeStamp(day, month, year), hours, minutes, seconds);
  }

  // The module's file of a night, e.g. nightFile("2005-07-22") -> '<dir>/ccd.2005-07-22'.
  std::string nightFile(const char* date) const { return base + "." + date; }

  // Appends text to path (created when missing) through a descriptor of its own.
  static void append(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }

  struct Poll {
    int result;
    std::string text;  // what out held afterwards
  };

  // One raw poll into a string that starts as "untouched", to tell an emptied one apart.
  static Poll poll(TeskMessageSource& source) {
    QelCString out("untouched");
    const int result = source.readNewMessages(out);
    return {result, std::string(out.data(), out.length())};
  }

  // Polls back to back until a poll reads nothing; returns all that was delivered.
  static std::string drain(TeskMessageSource& source) {
    std::string all;
    for (int polls = 0; polls < 1000; ++polls) {
      // As the program drains a source: on while the poll read anything.
      const Poll p = poll(source);
      if (p.result > 0) {
        EXPECT_EQ(static_cast<size_t>(p.result), p.text.size());
        all += p.text;
      } else if (source.bytesReadByLastPoll() == 0) {
        return all;
      }
    }
    ADD_FAILURE() << "the source never ran dry";
    return all;
  }

  // Drains through night switches, the 'opening: ' lines held back: polls until several drains
  // in a row bring nothing.
  static std::string drainAcrossNights(TeskMessageSource& source) {
    testing::internal::CaptureStdout();
    std::string all;
    for (int quiet = 0; quiet < 3;) {
      const std::string got = drain(source);
      all += got;
      quiet = got.empty() ? quiet + 1 : 0;
    }
    testing::internal::GetCapturedStdout();
    return all;
  }

  // The device and inode of path; a default identity when it names nothing.
  static FileIdentity identityOf(const std::string& path) {
    struct stat info;
    FileIdentity id;
    if (stat(path.c_str(), &info) == 0) id = FileIdentity::of(info);
    return id;
  }

  TempDir dir;
  std::string base;  // the module's base path, '<dir>/ccd'
  TimeStamp now;     // the sources' clock
};
