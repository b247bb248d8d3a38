// The table as a terminal shows it: each field in character cells (multi-byte, combining, wide
// and invalid UTF-8 alike), a header, and columns whose widths are decided once from the first
// records and then kept, a wider value cut with '…'.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/priorityCounts.h"
#include "records/recordPrinter.h"
#include "records/terminalText.h"
#include "tests/records/writtenOutput.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {


// U+FFFD in UTF-8: three bytes but one cell, shown for each byte that is not part of a valid
// sequence.
const std::string Replacement = "\xEF\xBF\xBD";
// U+2026 in UTF-8, also three bytes and one cell. A cut value gives up one cell of its limit to
// it.
const std::string Ellipsis = "\xE2\x80\xA6";

TEST(TerminalText, CellsAndWhatIsShown) {
  struct Case {
    const char* name;
    std::string text;
    // The limit counts cells, not bytes: two ideographs take six bytes but fit into 4 cells.
    size_t maxCells;
    std::string shown;
    size_t cells;
  };
  // The largest size_t stands for no limit, so these rows test only what is shown and how it is
  // measured, not the cut.
  const size_t all = SIZE_MAX;
  // A value is cut only when it is wider than the limit, and the '…' has to fit within it.
  // "averyveryverylong" in 8 cells keeps 7 letters and the mark. Three ideographs and an x in 4
  // cells keep one ideograph: a second would fill all 4 and leave no room for the mark, so the
  // result is 3 cells wide, not 4. A combining accent takes no cell and stays with its letter.
  const Case cases[] = {
      {"plain", "ccd", all, "ccd", 3},
      {"empty", "", all, "-", 1},
      {"two-byte letter", "k\xC3\xA4mera", all, "k\xC3\xA4mera", 6},
      {"combining accents", "e\xCC\x81te\xCC\x81", all, "e\xCC\x81te\xCC\x81", 3},
      {"wide ideographs", "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1", all,
       "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1", 6},
      {"fullwidth letters", "\xEF\xBD\x8D\xEF\xBD\x8F", all, "\xEF\xBD\x8D\xEF\xBD\x8F", 4},
      {"emoji", "\xF0\x9F\x98\x80!", all, "\xF0\x9F\x98\x80!", 3},
      {"zero-width space", "x\xE2\x80\x8By", all, "x\xE2\x80\x8By", 2},
      {"invalid byte",
       "a\xFF"
       "b",
       all, "a" + Replacement + "b", 3},
      {"cut sequence at the end", "ab\xC3", all, "ab" + Replacement, 3},
      {"overlong form", "\xC0\xAF", all, Replacement + Replacement, 2},
      {"escape and bell", "a\x1b[2Jb\x07", all, "a?[2Jb?", 7},
      {"tab and DEL", "a\tb\x7f", all, "a?b?", 4},
      {"C1 control (CSI)",
       "\xC2\x9B"
       "2J",
       all, "?2J", 3},
      {"no-break space stays",
       "a\xC2\xA0"
       "b",
       all,
       "a\xC2\xA0"
       "b",
       3},
      {"fits exactly", "abcdefgh", 8, "abcdefgh", 8},
      {"wide text fits in fewer bytes", "\xE6\x9C\x9B\xE9\x81\xA0", 4, "\xE6\x9C\x9B\xE9\x81\xA0",
       4},
      {"cut", "averyveryverylong", 8, "averyve" + Ellipsis, 8},
      {"cut before a wide character that would cross the limit",
       "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1x", 4, "\xE6\x9C\x9B" + Ellipsis, 3},
      {"cut keeps an accent with its letter",
       "e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       2, "e\xCC\x81" + Ellipsis, 2},
      {"cut in invalid bytes", "\xFF\xFF\xFF", 2, Replacement + Ellipsis, 2},
      {"cut in controls", "\x01\x02\x03", 2, "?" + Ellipsis, 2},
      {"one cell", "abc", 1, Ellipsis, 1},
  };
  for (const Case& c : cases) {
    size_t cells = 0;
    // What put() wrote and the cells it returned are checked apart: the text could be right while
    // a wrong count shifted the columns behind it.
    EXPECT_EQ(c.shown, written([&](OutputBuffer& out) {
                cells = terminalText::put(out, c.text.data(), c.text.size(), c.maxCells);
              }))
        << c.name;
    EXPECT_EQ(c.cells, cells) << c.name;
    // cells() takes no limit, so it can agree with put() only where nothing is cut. For an empty
    // text both must say 1, the cell of the "-" shown in its place.
    if (c.maxCells == all) {
      EXPECT_EQ(c.cells, terminalText::cells(c.text.data(), c.text.size())) << c.name;
    }
  }
}

// The edges of the table of widths, where a search would go wrong first.
TEST(TerminalText, CellsOfCharactersAtTheEdgesOfTheTable) {
  // The values mostly come in neighbours on both sides of a range's end: 0x2FF takes one cell and
  // 0x300 none, 0x36F none and 0x370 one again. A search that is off by one at either end gives
  // the wrong width for one of them.
  const struct {
    uint32_t codePoint;
    int cells;
  } cases[] = {
      {'a', 1},     {0x2FF, 1},    {0x300, 0},  {0x36F, 0},   {0x370, 1},   {0x10FF, 1},
      {0x1100, 2},  {0x115F, 2},   {0x1160, 0}, {0x11FF, 0},  {0x1200, 1},  {0x2E7F, 1},
      {0x2E80, 2},  {0x303E, 2},   {0x303F, 1}, {0x3040, 1},  {0x3041, 2},  {0x4E00, 2},
      {0x9FFF, 2},  {0xAC00, 2},   {0xD7A3, 2}, {0xD7A4, 1},  {0xFEFF, 0},  {0xFF01, 2},
      {0xFF61, 1},  {0xFFE6, 2},   {0xFFE7, 1}, {0x1F600, 2}, {0x1F650, 1}, {0x3FFFD, 2},
      {0x3FFFE, 1}, {0x10FFFF, 1},
  };
  for (const auto& c : cases) {
    // The code point is printed in hex on a failure, so it can be found in the list above as it is
    // written there.
    EXPECT_EQ(c.cells, terminalText::characterCells(c.codePoint)) << std::hex << c.codePoint;
  }
}

// A record read from its line; the line goes with the object.
struct Record {
  // Declared before the record and filled first, as the constructor's body reads the record from
  // these bytes.
  std::string line;
  RecordLine record;
  // Adds the marker, so that the tests give only the fields. A constructor cannot use ASSERT,
  // which returns from the function, so a line that does not parse is reported and the test goes
  // on.
  explicit Record(const std::string& fields) : line("QELLog:" + fields) {
    EXPECT_EQ(RecordLine::Parsed, record.read(line.data(), line.size())) << line;
  }
};

// Prints the records of the first batch, each line gone before the table is settled (the
// printer keeps its own copy), then the later ones.
std::string table(const std::vector<std::string>& first, const std::vector<std::string>& later) {
  // The printer lives inside the callback, so whatever its destructor still writes goes into the
  // output as well.
  return written([&](OutputBuffer& out) {
    RecordPrinter printer(out, RecordPrinter::Table, false);
    for (const std::string& fields : first) {
      std::unique_ptr<Record> record(new Record(fields));
      printer.print(record->record);
      // Overwriting the line with as many '#' makes a printer that only kept pointers into it show
      // them in the table, instead of passing by luck on memory that still holds the old text.
      record->line.assign(record->line.size(), '#');
    }
    // From here on the widths are fixed: the later records are printed into columns they had no
    // part in choosing.
    printer.settle();
    for (const std::string& fields : later) printer.print(Record(fields).record);
  });
}

// Splits at each newline and leaves it out. Empty lines are kept, and a newline at the very end
// adds no empty line after it, so "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

TEST(RecordPrinter, ColumnsKeepTheirCellsWhateverTheBytes) {
  // The first five records set the widths and the last two are wider than them. In the 6 cells of
  // LABEL, "averyverylonglabel" becomes "avery…". In the 10 of COMPONENT, six ideographs would
  // need 12 cells: four of them and the mark make 9, and one space fills the column. An empty
  // workstation is shown as "-", but an empty text, in the last column, as nothing.
  const std::vector<std::string> lines = linesOf(table(
      {
          "22/07/2005 12:00:00 Error wt1 k\xC3\xA4mera motor stalled",
          "22/07/2005 12:00:01 Info \xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1 ccd dome closed",
          "22/07/2005 12:00:02 Warning wt2 \xFF"
          "ccd shutter bad \xFE byte",
          "22/07/2005 12:00:03 Notice wt3 ccd \xEF\xBD\x8D\xEF\xBD\x8F\xEF\xBD\x94\xEF\xBD\x8F"
          "\xEF\xBD\x92 wide",
          "22/07/2005 12:00:04 Heartbeat  e\xCC\x81t\xCC\x81 motor ",
      },
      {
          "22/07/2005 12:00:05 Critical wt4 averyverylonglabel motor cut label",
          "22/07/2005 12:00:06 Debug workstation-15c ccd \xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1"
          "\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1 wide cut",
      }));
  // WORKSTATION 11 cells (its header), LABEL 6 (kämera), COMPONENT 10 (the fullwidth 'motor').
  const std::vector<std::string> expected = {
      "TIME (UTC)           PRIORITY   WORKSTATION  LABEL   COMPONENT   TEXT",
      "2005-07-22 12:00:00  Error      wt1          k\xC3\xA4mera  motor       stalled",
      "2005-07-22 12:00:01  Info       \xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1       ccd     dome     "
      "   "
      "closed",
      "2005-07-22 12:00:02  Warning    wt2          " + Replacement + "ccd    shutter     bad " +
          Replacement + " byte",
      "2005-07-22 12:00:03  Notice     wt3          ccd     \xEF\xBD\x8D\xEF\xBD\x8F\xEF\xBD\x94"
      "\xEF\xBD\x8F\xEF\xBD\x92  wide",
      "2005-07-22 12:00:04  Heartbeat  -            e\xCC\x81t\xCC\x81      motor       ",
      "2005-07-22 12:00:05  Critical   wt4          avery" + Ellipsis + "  motor       cut label",
      "2005-07-22 12:00:06  Debug      workstatio" + Ellipsis +
          "  ccd     \xE6\x9C\x9B\xE9\x81\xA0"
          "\xE9\x8F\xA1\xE6\x9C\x9B" +
          Ellipsis + "   wide cut",  // no room for half a character
  };
  EXPECT_EQ(expected, lines);
}

TEST(RecordPrinter, WidthsFromTheFirstRecordsWithinTheirCaps) {
  const std::string label25 = "abcdefghijklmnopqrstuvwxy";
  const std::string component22 = "component-of-22-chars!";
  // The workstation's 15 cells fit and set its column. The label of 25 and the component of 22
  // stop at 20 cells: 19 characters and the mark. The later record has one letter in each field
  // and is padded to the same widths, as columns do not shrink.
  const std::vector<std::string> lines = linesOf(table(
      {"22/07/2005 12:00:00 Error wt-of-15-chars! " + label25 + " " + component22 + " long ones"},
      {"22/07/2005 12:00:01 Info w l c short ones"}));
  const std::vector<std::string> expected = {
      "TIME (UTC)           PRIORITY   WORKSTATION      LABEL                 COMPONENT"
      "             TEXT",
      "2005-07-22 12:00:00  Error      wt-of-15-chars!  abcdefghijklmnopqrs" + Ellipsis +
          "  component-of-22-cha" + Ellipsis + "  long ones",
      "2005-07-22 12:00:01  Info       w                l                     c"
      "                     short ones",
  };
  EXPECT_EQ(expected, lines);
}

// A field longer than a received message keeps (15 bytes for a workstation) is shown whole
// where its column holds it, cut with '…' only where the column is narrower, and whole in JSON
// and in the counts, where two names that differ behind byte 15 stay two.
TEST(RecordPrinter, FieldsAreWholeUnlessTheirColumnIsCut) {
  const std::string station = "st\xC3\xA4tion-\xE6\x9C\x9B\xE9\x81\xA0";  // 8 + 4 cells, 14 bytes
  struct Case {
    const char* name;
    std::string workstation;
    std::string shown;  // in the table's workstation column, as wide as the column
  };
  // Each row is the only record in its table, so its workstation sets the column, up to 20 cells.
  // In the last row, 15 letters and three ideographs need 21 cells: two ideographs bring it to 19,
  // and the mark fills the twentieth.
  const Case cases[] = {
      {"19 bytes fit", "detector-station-12", "detector-station-12"},
      {"wider than 20 cells", "detector-station-12-of-the-east-dome",
       "detector-station-12" + Ellipsis},
      {"several bytes a character, 16 cells in 20 bytes", station + "-k\xC3\xA4m",
       station + "-k\xC3\xA4m"},
      {"a wide character across the cut", "detector-statio\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1",
       "detector-statio\xE6\x9C\x9B\xE9\x81\xA0" + Ellipsis},
  };
  for (const Case& c : cases) {
    const std::string fields = "22/07/2005 12:00:00 Info " + c.workstation + " ccd motor x";
    const std::vector<std::string> lines = linesOf(table({fields}, {}));
    // One line for the header and one for the record. ASSERT, because the next check reads
    // lines[1].
    ASSERT_EQ(2u, lines.size()) << c.name;
    // Each shown value is at least as wide as the header's 11 cells and fills its column, so only
    // the gap of two spaces follows it.
    EXPECT_EQ("2005-07-22 12:00:00  Info       " + c.shown + "  ccd    motor      x", lines[1])
        << c.name;
    const Record record(fields);
    // The closing quote and the comma are part of what is searched for, so a name cut short or
    // with a mark added would not be found.
    EXPECT_NE(std::string::npos, written([&](OutputBuffer& out) {
                                   RecordPrinter printer(out, RecordPrinter::Json, false);
                                   printer.print(record.record);
                                 }).find("\"workstation\":\"" + c.workstation + "\","))
        << c.name;
  }
  const std::vector<std::string> counts = linesOf(written([](OutputBuffer& out) {
    PriorityCounts counts;
    for (const char* fields : {"22/07/2005 12:00:00 Error detector-station-12 ccd motor x",
                               "22/07/2005 12:00:01 Info detector-station-13 ccd motor y"}) {
      // The temporary record is gone after this statement, so the counts have to keep the names
      // themselves until printJson() runs.
      counts.add(Record(fields).record);
    }
    counts.printJson(out);
  }));
  EXPECT_EQ((std::vector<std::string>{
                "{\"workstation\":\"detector-station-12\",\"label\":\"ccd\",\"counts\":"
                "{\"Error\":1},\"total\":1}",
                "{\"workstation\":\"detector-station-13\",\"label\":\"ccd\",\"counts\":"
                "{\"Info\":1},\"total\":1}"}),
            counts);
}

// A mark written straight into the output shows what the printer had written before it.
TEST(RecordPrinter, TheFirstRecordsAreHeldUntilSettledOrEnoughOfThem) {
  const Record record("22/07/2005 12:00:00 Info wt1 ccd motor x");
  const std::string header =
      "TIME (UTC)           PRIORITY   WORKSTATION  LABEL  COMPONENT  TEXT\n";
  // Each of these values is narrower than its column's title, so the titles set the widths and one
  // row text serves all the checks below.
  const std::string row = "2005-07-22 12:00:00  Info       wt1          ccd    motor      x\n";
  // Nothing at all, not even the header, when no record came.
  EXPECT_EQ("|", written([&](OutputBuffer& out) {
              RecordPrinter printer(out, RecordPrinter::Table, false);
              printer.settle();
              out.put('|');
            }));
  // Held until settled, once; then printed as they come.
  EXPECT_EQ("|" + header + row + "|" + row + "|", written([&](OutputBuffer& out) {
              RecordPrinter printer(out, RecordPrinter::Table, false);
              printer.print(record.record);
              out.put('|');
              printer.settle();
              // The second call must add nothing: the header and the held row are expected only
              // once.
              printer.settle();
              out.put('|');
              printer.print(record.record);
              out.put('|');
            }));
  // What is still held is written when the printer goes.
  EXPECT_EQ("|" + header + row, written([&](OutputBuffer& out) {
              // The mark is put while the record is still held, and the printer is destroyed when
              // the callback ends, so header and row come after the mark.
              RecordPrinter printer(out, RecordPrinter::Table, false);
              printer.print(record.record);
              out.put('|');
            }));
  // HeldRows records settle by themselves.
  std::string expected = header;
  for (size_t i = 0; i < RecordPrinter::HeldRows; ++i) expected += row;
  EXPECT_EQ(expected + "|" + row + "|", written([&](OutputBuffer& out) {
              RecordPrinter printer(out, RecordPrinter::Table, false);
              // No settle() here: the last of these records must itself bring out the header and
              // all the rows, ahead of the mark. The record after it is then printed at once.
              for (size_t i = 0; i < RecordPrinter::HeldRows; ++i) printer.print(record.record);
              out.put('|');
              printer.print(record.record);
              out.put('|');
            }));
}

// The other forms are written as the records come, and JSON stays valid UTF-8.
TEST(RecordPrinter, JsonAndRawAreNotHeld) {
  // The text is a single byte that is not valid UTF-8. Raw gives it back unchanged, as the whole
  // line has to match, while JSON must put U+FFFD in its place.
  const Record record("22/07/2005 12:00:00 Info wt1 k\xC3\xA4mera motor \xFF");
  EXPECT_EQ(record.line + "\n|", written([&](OutputBuffer& out) {
              RecordPrinter printer(out, RecordPrinter::Raw, false);
              printer.print(record.record);
              out.put('|');
            }));
  EXPECT_EQ(
      "{\"date\":\"2005-07-22T12:00:00Z\",\"priority\":\"Info\",\"priorityNumber\":6,"
      "\"workstation\":\"wt1\",\"label\":\"k\xC3\xA4mera\",\"component\":\"motor\",\"text\":\"" +
          Replacement + "\"}\n|",
      written([&](OutputBuffer& out) {
        // Neither form is settled before the mark, so output that was held back would land behind
        // it and fail the comparison.
        RecordPrinter printer(out, RecordPrinter::Json, false);
        printer.print(record.record);
        out.put('|');
      }));
}

// The counts' table measures and shows its workstations and labels as the records' table does.
TEST(PriorityCounts, TheTableLinesUpInCells) {
  // The last two records share workstation and label and become one row with Info 2 and Total 2.
  // Two ideographs take 4 cells and are padded by 7 to the header's 11. The invalid label takes
  // one cell and is padded by 5 to the 6 of "kämera". The numbers end under the last letter of
  // their titles, and priorities without a record show 0, where the JSON form leaves them out.
  const std::vector<std::string> lines = linesOf(written([](OutputBuffer& out) {
    PriorityCounts counts;
    for (const char* fields : {"22/07/2005 12:00:00 Error wt1 k\xC3\xA4mera motor x",
                               "22/07/2005 12:00:01 Info \xE6\x9C\x9B\xE9\x81\xA0 \xFF motor y",
                               "22/07/2005 12:00:02 Info \xE6\x9C\x9B\xE9\x81\xA0 \xFF motor z"}) {
      counts.add(Record(fields).record);
    }
    counts.printTable(out);
  }));
  const std::vector<std::string> expected = {
      "WORKSTATION  LABEL   Emergency  Alert  Critical  Error  Warning  Notice  Info  Debug  "
      "Heartbeat  Unknown  Total",
      "wt1          k\xC3\xA4mera          0      0         0      1        0       0     0      0 "
      " "
      "        0        0      1",
      "\xE6\x9C\x9B\xE9\x81\xA0         " + Replacement +
          "               0      0         0      0"
          "        0       0     2      0          0        0      2",
  };
  EXPECT_EQ(expected, lines);
}

}  // namespace
