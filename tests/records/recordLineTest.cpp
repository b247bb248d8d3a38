// A record read from a line of the system log's file: the daemon's own layout before the
// identifier is passed over, and every field comes out whole, as the record carries it.
#include <gtest/gtest.h>

#include <string>

#include "records/recordLine.h"
#include "records/utcTime.h"

namespace {

// Built from pointer and length, so the comparison covers exactly the bytes the field claims: a
// length that runs too far or stops short shows as a mismatch.
std::string text(const RecordLine::Text& t) { return std::string(t.data, t.length); }

TEST(RecordLine, FieldsAsTheRecordCarriesThem) {
  // The daemon's time is a second later than the first record's own (12:34:57 against 12:34:56),
  // so the expected date shows that the time is taken from behind the marker.
  const std::string prefix = "2005-07-22T12:34:57.001+00:00 wt1 local3.warning tmsTest: ";
  const std::string long160(160, 'x');
  struct Case {
    std::string line;
    RecordLine::Outcome outcome;
    // For lines that are not Parsed, this and the fields below are fillers: the loop moves on
    // before it compares them.
    const char* date;
    QELMessage::PriorityStates priority;
    std::string workstation, label, component, body;
  };
  // Without the full marker "QELLog:" a line is NoRecord, even when only the colon is missing.
  // With the marker but fields that do not parse, as when the line ends after the workstation, it
  // is Unparsed. An unknown priority word does not spoil a record: "Bogus" gives Unknown and the
  // other fields still come out.
  const Case cases[] = {
      {prefix + "QELLog:22/07/2005 12:34:56 Warning wt1 ccd mod cleaning up", RecordLine::Parsed,
       "2005-07-22T12:34:56", QELMessage::Warning, "wt1", "ccd", "mod", "cleaning up"},
      {"QELLog:01/01/2006 00:00:00 error w l c x", RecordLine::Parsed, "2006-01-01T00:00:00",
       QELMessage::Error, "w", "l", "c", "x"},
      {"QELLog:01/01/2006 00:00:00 Bogus w l c x", RecordLine::Parsed, "2006-01-01T00:00:00",
       QELMessage::Unknown, "w", "l", "c", "x"},
      {"QELLog:01/01/2006 00:00:00 Emergencyyyyyyyyyy w l c x", RecordLine::Parsed,
       "2006-01-01T00:00:00", QELMessage::Unknown, "w", "l", "c", "x"},
      // Beyond a received message's limits (15, 25, 25 and 160 bytes), nothing is cut.
      {"QELLog:01/01/2006 00:00:00 Info 0123456789abcdefXY " + std::string(30, 'L') + " " +
           std::string(26, 'C') + " " + long160 + "whole",
       RecordLine::Parsed, "2006-01-01T00:00:00", QELMessage::Info, "0123456789abcdefXY",
       std::string(30, 'L'), std::string(26, 'C'), long160 + "whole"},
      {"QELLog:01/01/2006 00:00:00 Info detector-station-12 ccd ccd x", RecordLine::Parsed,
       "2006-01-01T00:00:00", QELMessage::Info, "detector-station-12", "ccd", "ccd", "x"},
      // Several bytes a character, where the fifteenth byte falls inside one.
      {"QELLog:01/01/2006 00:00:00 Info st\xC3\xA4tion-\xE6\x9C\x9B\xE9\x81\xA0-k\xC3\xA4mera "
       "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1\xE6\x9C\x9B "
       "k\xC3\xA4mera-k\xC3\xA4mera-k\xC3\xA4mera-k\xC3\xA4mera x",
       RecordLine::Parsed, "2006-01-01T00:00:00", QELMessage::Info,
       "st\xC3\xA4tion-\xE6\x9C\x9B\xE9\x81\xA0-k\xC3\xA4mera",
       "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1\xE6\x9C\x9B",
       "k\xC3\xA4mera-k\xC3\xA4mera-k\xC3\xA4mera-k\xC3\xA4mera", "x"},
      // A NUL ends the record, as it ends the receiver's.
      {std::string("QELLog:01/01/2006 00:00:00 Info w l c before\0after", 50), RecordLine::Parsed,
       "2006-01-01T00:00:00", QELMessage::Info, "w", "l", "c", "before"},
      {"a line of the daemon's own", RecordLine::NoRecord, "", QELMessage::Unknown, "", "", "", ""},
      {"", RecordLine::NoRecord, "", QELMessage::Unknown, "", "", "", ""},
      {"QELLog", RecordLine::NoRecord, "", QELMessage::Unknown, "", "", "", ""},
      {prefix + "QELLog:garbage", RecordLine::Unparsed, "", QELMessage::Unknown, "", "", "", ""},
      {"QELLog:", RecordLine::Unparsed, "", QELMessage::Unknown, "", "", "", ""},
      {"QELLog:22/07/2005 12:34:56 Info w", RecordLine::Unparsed, "", QELMessage::Unknown, "", "",
       "", ""},
  };
  for (const Case& c : cases) {
    RecordLine record;
    ASSERT_EQ(c.outcome, record.read(c.line.data(), c.line.size())) << c.line;
    if (c.outcome != RecordLine::Parsed) continue;
    char date[40];
    EXPECT_EQ(c.date, std::string(date, utcTime::format(record.seconds, 'T', date))) << c.line;
    EXPECT_EQ(c.priority, record.priority) << c.line;
    EXPECT_EQ(c.workstation, text(record.workstation)) << c.line;
    EXPECT_EQ(c.label, text(record.label)) << c.line;
    EXPECT_EQ(c.component, text(record.component)) << c.line;
    EXPECT_EQ(c.body, text(record.text)) << c.line;
    // The raw record runs from the marker to the first NUL, or to the end of the line. Without a
    // NUL, find gives npos, and substr cuts the huge count down to what is left. In the row with a
    // NUL, the marker is at 0 and the NUL at 44, so 44 of the 50 bytes are expected.
    const size_t at = c.line.find("QELLog:");
    EXPECT_EQ(c.line.substr(at, c.line.find('\0', at) - at), text(record.raw)) << c.line;
  }
}

// Two workstations that differ only behind their fifteenth byte stay two.
TEST(RecordLine, WorkstationsThatDifferLateStayApart) {
  // The names are 19 bytes long and differ in the last one, so a reader that kept only 15 bytes
  // would give "detector-statio" for both.
  const std::string a = "QELLog:01/01/2006 00:00:00 Info detector-station-12 ccd ccd x";
  const std::string b = "QELLog:01/01/2006 00:00:00 Info detector-station-13 ccd ccd x";
  RecordLine first, second;
  ASSERT_EQ(RecordLine::Parsed, first.read(a.data(), a.size()));
  ASSERT_EQ(RecordLine::Parsed, second.read(b.data(), b.size()));
  EXPECT_NE(text(first.workstation), text(second.workstation));
}

}  // namespace
