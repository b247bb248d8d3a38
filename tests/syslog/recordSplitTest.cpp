// The receiver's one record parser, reached from a line of text: it must read the date and
// time exactly as sscanf's "%u/%u/%u %u:%u:%u" did before it, split the words at single
// blanks, and never look past the length it was given.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "syslog/syslogfwd.h"

namespace {

std::string field(const SyslogRecordFields::Field& f) { return std::string(f.data, f.length); }

TEST(RecordSplit, DateAndTimeAsTheScanPatternReadsThem) {
  const char* const records[] = {
      "22/07/2005 12:34:56 Warning wt1 lab comp text",
      "1/2/3 4:5:6 Info w l c t",
      "+22/+07/+2005 +12:+34:+56 Info w l c t",
      "-1/07/2005 12:34:56 Info w l c t",
      "22/07/4294967296 12:34:56 Info w l c t",       // past unsigned: low bits
      "22/07/99999999999999999999 12:34:56 Info w l c t",  // past unsigned long
      "22/07/-99999999999999999999 12:34:56 Info w l c t",
      " 22/ 07/\t2005  12: 34: 56 Info w l c t",      // white space before each number
      "22/07/200512:34:56 Info w l c t",              // the blank may be missing
      "22/07/2005\n12:34:56 Info w l c t",
      "22-07-2005 12:34:56 Info w l c t",
      "22/07/2005 12:34 Info w l c t",
      "22/07/2005 12:34:56",
      "22/07/2005 12:34:56Info w l c t",
      "x22/07/2005 12:34:56 Info w l c t",
      "22/07/2005 12:34:+ Info w l c t",
      "",
  };
  for (const char* record : records) {
    unsigned n[6] = {0, 0, 0, 0, 0, 0};
    int length = -1;
    const bool scanned = sscanf(record, "%u/%u/%u %u:%u:%u%n", &n[0], &n[1], &n[2], &n[3], &n[4],
                                &n[5], &length) == 6 &&
                         length > 0 && record[length] == ' ';
    SyslogRecordFields fields;
    const bool split = SyslogMessageForwarder::splitRecord(record, strlen(record), fields);
    ASSERT_EQ(scanned, split) << "'" << record << "'";
    if (!split) continue;
    const TimeStamp date(n[0], n[1], n[2]);
    const TimeStamp stamp(date, n[3], n[4], n[5]);
    EXPECT_EQ(stamp.mjd, fields.stamp.mjd) << record;
  }
}

TEST(RecordSplit, WordsAtSingleBlanksAndTheTextWhole) {
  struct Case {
    const char* record;
    bool parses;
    const char* priority;
    const char* workstation;
    const char* label;
    const char* component;
    const char* text;
  };
  const Case cases[] = {
      {"22/07/2005 12:34:56 Warning wt1 lab comp cleaning up", true, "Warning", "wt1", "lab",
       "comp", "cleaning up"},
      {"22/07/2005 12:34:56 Info  lab comp x", true, "Info", "", "lab", "comp", "x"},
      {"22/07/2005 12:34:56 Info    x", true, "Info", "", "", "", "x"},
      {"22/07/2005 12:34:56 Info w l c   spaced  text ", true, "Info", "w", "l", "c",
       "  spaced  text "},
      {"22/07/2005 12:34:56 Info w l c", true, "Info", "w", "l", "c", ""},
      {"22/07/2005 12:34:56 Info w l c ", true, "Info", "w", "l", "c", ""},
      {"22/07/2005 12:34:56 Info w l", false, "", "", "", "", ""},
      // A tab is no separator: the words shift.
      {"22/07/2005 12:34:56 Info\tw l c t", true, "Info\tw", "l", "c", "t", ""},
      {"22/07/2005 12:34:56 100% w l c 50% done %s", true, "100%", "w", "l", "c", "50% done %s"},
  };
  for (const Case& c : cases) {
    SyslogRecordFields fields;
    ASSERT_EQ(c.parses, SyslogMessageForwarder::splitRecord(c.record, strlen(c.record), fields))
        << c.record;
    if (!c.parses) continue;
    EXPECT_EQ(c.priority, field(fields.priority)) << c.record;
    EXPECT_EQ(c.workstation, field(fields.workstation)) << c.record;
    EXPECT_EQ(c.label, field(fields.label)) << c.record;
    EXPECT_EQ(c.component, field(fields.component)) << c.record;
    EXPECT_EQ(c.text, field(fields.text)) << c.record;
  }
}

// The length bounds the record: the bytes behind it (a following record on the same buffer,
// no NUL at all) are never read.  The record sits at the very end of its own allocation, so
// that a read past it is caught by the address sanitizer too.
TEST(RecordSplit, StopsAtTheGivenLength) {
  const std::string record = "22/07/2005 12:34:56 Info w l c text";
  std::unique_ptr<char[]> exact(new char[record.size()]);
  memcpy(exact.get(), record.data(), record.size());
  SyslogRecordFields fields;
  ASSERT_TRUE(SyslogMessageForwarder::splitRecord(exact.get(), record.size(), fields));
  EXPECT_EQ("text", field(fields.text));
  // Cut inside the words: too few of them.
  EXPECT_FALSE(SyslogMessageForwarder::splitRecord(exact.get(), 27, fields));
  // Cut inside the time.
  EXPECT_FALSE(SyslogMessageForwarder::splitRecord(exact.get(), 15, fields));
}

TEST(RecordSplit, FindsTheIdentifierAnywhereOnTheLine) {
  const std::string line = "2005-07-22T12:34:57+00:00 wt1 local3.warning tmsTest: QELLog:22/07";
  const char* at = SyslogMessageForwarder::findRecord(line.data(), line.size());
  ASSERT_NE(nullptr, at);
  EXPECT_EQ(line.find("QELLog:"), static_cast<size_t>(at - line.data()));
  EXPECT_EQ(nullptr, SyslogMessageForwarder::findRecord(line.data(), line.find("QELLog:") + 6));
  EXPECT_EQ(nullptr, SyslogMessageForwarder::findRecord("QELLOG:x", 8));
}

}  // namespace
