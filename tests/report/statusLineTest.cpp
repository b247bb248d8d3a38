/*
 * Pins the text form of module status: the quoting of a single value, the layout of module and
 * totals lines, and the sums behind the totals. Quoting is checked in two directions, against the
 * exact text expected and by turning that text back into the input. The line tests fill snapshots
 * by hand, some starting from one shared example, and compare whole strings, so renaming, adding
 * or moving a field means editing the expected texts too. Times and uptime are passed in as fixed
 * numbers.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "report/statusLine.h"
#include "support/utf8.h"

namespace {

// The length is passed along with the pointer, so a NUL inside the text reaches the formatter
// instead of ending the value there.
std::string value(const std::string& text) {
  std::string out;
  appendStatusValue(out, text.data(), text.size());
  return out;
}

// Undoes the quoting: what a reader of the status lines does.  Fails the test on text that is
// not a well-formed quoted value.
std::string unquote(const std::string& shown) {
  // A bare value is taken literally, backslashes included. An empty string also passes here and
  // would match an empty input, so only the table below pins that an empty value is shown as two
  // quotes.
  if (shown.empty() || shown[0] != '"') return shown;
  EXPECT_GE(shown.size(), 2u);
  EXPECT_EQ('"', shown.back()) << shown;
  std::string out;
  for (size_t i = 1; i + 1 < shown.size(); i++) {
    if (shown[i] != '\\') {
      EXPECT_NE('"', shown[i]) << "bare quote inside " << shown;
      out += shown[i];
      continue;
    }
    char c = shown[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == '"' || c == '\\') {
      out += c;
    } else if (c == 'x') {
      // Exactly two hex digits belong to the escape: in \x00x the last x is an ordinary character.
      // The index moves over both digits here and the loop's own step goes on to the next
      // character.
      out += char(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      ADD_FAILURE() << "unknown escape \\" << c << " in " << shown;
    }
  }
  return out;
}

// One awkward character puts the whole value in quotes, but only the bytes that need it are
// escaped: for C3, blank, x just the C3 is. An equals sign forces no quotes, so a reader has to
// split a field at its first one.
TEST(StatusValue, BareOrQuotedWithEscapes) {
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"motor", "motor"},
      {"/logs/motor.2026-12-14", "/logs/motor.2026-12-14"},
      {"a=b", "a=b"},
      {"-", "-"},
      {"", "\"\""},
      {"cold store", "\"cold store\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[31mred", "\"\\x1b[31mred\""},
      {"del\x7f", "\"del\\x7f\""},
      // Valid UTF-8 stays as it is ...
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
      // ... but not the C1 controls and the line and paragraph separators.
      {"a\xc2\x85z", "\"a\\xc2\\x85z\""},
      {"a\xe2\x80\xa8z", "\"a\\xe2\\x80\\xa8z\""},
      // Bytes outside valid UTF-8: stray, cut, overlong, surrogate, past U+10FFFF.
      {"\xff", "\"\\xff\""},
      {"\x80x", "\"\\x80x\""},
      {"caf\xc3", "\"caf\\xc3\""},
      {"\xc3 x", "\"\\xc3 x\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
  };
  for (const Case& c : cases) {
    std::string shown = value(c.in);
    EXPECT_EQ(c.shown, shown) << "for " << ::testing::PrintToString(c.in);
    EXPECT_EQ(c.in, unquote(shown)) << "for " << ::testing::PrintToString(c.in);
  }
}

// Any bytes at all: one line without blanks outside the quotes, made of printable ASCII and
// valid UTF-8 only, and the escapes give back exactly what went in.
TEST(StatusValue, AnyBytesStayOneFieldAndComeBack) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(20261215);
  // Lead and continuation bytes are mixed with ASCII so that whole, cut and malformed sequences
  // all turn up, among them C2 85 and E2 80 A8, which are valid UTF-8 but must still be escaped.
  const char alphabet[] = {' ',    '"',    '\\',   '\n',   '\r',   '\t',   '\0',   '\x1b',
                           '\x7f', 'a',    '=',    '\x80', '\xbf', '\xc2', '\xc3', '\xa9',
                           '\xe2', '\xed', '\xf0', '\xf4', '\x9f', '\xff', '\x85', '\xa8'};
  for (int round = 0; round < 5000; round++) {
    std::string in;
    // Lengths run from 0 to 11, so the empty value is drawn as well.
    size_t length = random() % 12;
    for (size_t i = 0; i < length; i++) in += alphabet[random() % sizeof alphabet];
    std::string shown = value(in);
    ASSERT_EQ(in, unquote(shown)) << ::testing::PrintToString(in) << " -> " << shown;
    bool quoted = !shown.empty() && shown[0] == '"';
    for (size_t at = 0; at < shown.size();) {
      uint32_t codePoint;
      size_t step = utf8SequenceLength(&shown[at], shown.size() - at, &codePoint);
      // Must come before the code point is looked at and before the step is added: a step of zero
      // would never advance the loop.
      ASSERT_NE(0u, step) << "invalid UTF-8 shown: " << ::testing::PrintToString(shown);
      // Below U+00A0 only 0x20 to 0x7E may appear, which rules out DEL and the C1 controls: U+0085
      // fails the second branch.
      ASSERT_TRUE(codePoint >= 0xa0 ? codePoint != 0x2028 && codePoint != 0x2029
                                    : codePoint >= 0x20 && codePoint < 0x7f)
          << "control shown: " << ::testing::PrintToString(shown);
      ASSERT_TRUE(quoted || codePoint != ' ') << shown;
      at += step;
    }
  }
}

// Several tests work from these numbers (904 bytes of backlog, 122 lines for two copies), so
// changing one means changing their expectations.
ModuleSnapshot motor() {
  ModuleSnapshot m;
  m.module = "motor";
  m.file = "/logs/motor.2026-12-14";
  m.position = 4096;
  m.size = 5000;
  m.counters.linesRead = 61;
  m.counters.recordsSent = 58;
  m.counters.linesDropped = 2;
  m.counters.linesCut = 1;
  m.counters.filesOpened = 3;
  m.counters.bytesRead = 4096;
  m.counters.lastRecordTime = 1797327500;  // 2026-12-15 09:38:20 UTC
  return m;
}

// The state follows from the snapshot: a file name gives followed, none gives missing, and the
// unreadable flag gives unreadable, which is not counted as missing too. A missing module's
// counters still enter the totals: 61 + 4 lines, 58 + 4 records, 3 + 1 opens.
TEST(StatusLines, ModuleAndTotals) {
  ModuleSnapshot cold;
  cold.module = "cold store";
  cold.counters.filesOpened = 1;
  cold.counters.linesRead = 4;
  cold.counters.recordsSent = 4;
  cold.counters.recordsUnconfirmed = 3;
  cold.counters.lastRecordTime = 1797327000;

  ModuleSnapshot locked;
  locked.module = "locked";
  locked.unreadable = true;

  std::string out;
  appendStatusReport(out, {motor(), cold, locked}, 3600);
  EXPECT_EQ(
      "status: module=motor state=followed file=/logs/motor.2026-12-14 position=4096 size=5000 "
      "lines=61 records=58 unconfirmed=0 dropped=2 cut=1 opens=3 "
      "last_record=2026-12-15T09:38:20Z\n"
      "status: module=\"cold store\" state=missing file=- position=- size=- lines=4 records=4 "
      "unconfirmed=3 dropped=0 cut=0 opens=1 last_record=2026-12-15T09:30:00Z\n"
      "status: module=locked state=unreadable file=- position=- size=- lines=0 records=0 "
      "unconfirmed=0 dropped=0 cut=0 opens=0 last_record=-\n"
      "status: modules=3 missing=1 unreadable=1 lines=65 records=62 unconfirmed=3 dropped=2 "
      "cut=1 opens=4 last_record=2026-12-15T09:38:20Z uptime=3600\n",
      out);
}

TEST(StatusLines, AwkwardModuleStaysOneLine) {
  ModuleSnapshot m = motor();
  m.module = "two\nlines";
  m.file = "/logs/we ird\"/two\nlines.2026-12-14";
  // Fresh counters have no last record time, which shows as a dash although the module is still
  // followed.
  m.counters = ModuleCounters();
  std::string out;
  appendModuleStatus(out, m);
  EXPECT_EQ(
      "status: module=\"two\\nlines\" state=followed file=\"/logs/we "
      "ird\\\"/two\\nlines.2026-12-14\" "
      "position=4096 size=5000 lines=0 records=0 unconfirmed=0 dropped=0 cut=0 opens=0 "
      "last_record=-\n",
      out);
}

// Without modules the totals line still comes out, with a dash for the time rather than a date in
// 1970.
TEST(StatusLines, TotalsOfNoModules) {
  std::string out;
  appendStatusReport(out, {}, 0);
  EXPECT_EQ(
      "status: modules=0 missing=0 unreadable=0 lines=0 records=0 unconfirmed=0 dropped=0 cut=0 "
      "opens=0 last_record=- uptime=0\n",
      out);
}

// The read bytes, truncations and replacements have no field in the status text, so their sums are
// pinned only here. The latest record time is a maximum, not a sum, and must survive the three
// snapshots after b that have none.
TEST(Totals, SumEveryCounterAndKeepTheLatestRecord) {
  ModuleSnapshot a = motor(), b = motor(), c, d, e;
  b.counters.lastRecordTime = a.counters.lastRecordTime + 5;
  b.counters.truncations = 2;
  b.counters.replacements = 7;
  d.unreadable = e.unreadable = true;
  ModuleTotals totals = totalOf({a, b, c, d, e});
  EXPECT_EQ(5, totals.modules);
  EXPECT_EQ(1, totals.missing);
  EXPECT_EQ(2, totals.unreadable);
  EXPECT_EQ(122u, totals.counters.linesRead);
  EXPECT_EQ(116u, totals.counters.recordsSent);
  EXPECT_EQ(4u, totals.counters.linesDropped);
  EXPECT_EQ(2u, totals.counters.linesCut);
  EXPECT_EQ(8192u, totals.counters.bytesRead);
  EXPECT_EQ(6u, totals.counters.filesOpened);
  EXPECT_EQ(2u, totals.counters.truncations);
  EXPECT_EQ(7u, totals.counters.replacements);
  EXPECT_EQ(b.counters.lastRecordTime, totals.counters.lastRecordTime);
}

TEST(Snapshot, BacklogNeverNegative) {
  ModuleSnapshot m = motor();
  EXPECT_EQ(904, m.backlog());
  // The position stays at 4096, so plain subtraction would give 100 - 4096 = -3996.
  m.size = 100;  // truncated, not yet noticed
  EXPECT_EQ(0, m.backlog());
}

}  // namespace
