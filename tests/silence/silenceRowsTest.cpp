// Who the view names and who is silent: those heard within the look-back, those of the
// operator's list (patterns too) whether heard, heard long ago or never; silent past the
// threshold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "silence/silenceRows.h"
#include "tests/silence/silenceTestLines.h"

namespace {

// Builds a small fixed hearing, joins it with an operator's list and checks which pairs come out,
// in which order and with which flags. Record lines go through RecordLine into Hearing, the list's
// text through ExpectedList, and silenceRows() combines both under the rules; rowsOf() runs this
// whole path for each case and reduces the rows to what the tests compare. The last test takes the
// list's parser alone, for its errors.
const int64_t Now = 1797580800;  // 2026-12-18T08:00:00Z

struct Shown {
  std::string name;
  bool silent;
  bool listed;
  bool operator==(const Shown& o) const {
    return name == o.name && silent == o.silent && listed == o.listed;
  }
};

// googletest finds this by its name and the namespace of Shown, and prints rows as words instead
// of raw bytes when a comparison fails.
void PrintTo(const Shown& s, std::ostream* out) {
  *out << s.name << (s.silent ? " silent" : " ok") << (s.listed ? " listed" : "");
}

std::vector<Shown> rowsOf(const std::string& list, int64_t silentAfter = 600) {
  Hearing hearing;
  // The window opens two nights before the night of Now, three nights in all. The same night must
  // reach both the hearing and rules.lookBackStart, or the two would disagree on who was heard
  // within the look-back.
  const int64_t firstNight = Hearing::nightOf(Now) - 2;
  hearing.setWindow(firstNight);
  const struct {
    int64_t ago;
    const char* workstation;
    const char* label;
  } heard[] = {
      {5, "wt1", "ccd"},
      {601, "wt2", "ccd"},
      {599, "wt2", "dome"},
      {4 * 86400, "wt3", "ccd"},  // before the look-back
      {30, "detector-station-12", "ccd"},
  };
  for (const auto& h : heard) {
    const std::string line = silenceTest::recordLine(Now - h.ago, "Info", h.workstation, h.label);
    RecordLine record;
    // The length passed leaves out the newline that recordLine() puts at the end. EXPECT is used
    // because googletest's ASSERT macros cannot stand in a function that returns a value.
    EXPECT_EQ(RecordLine::Parsed, record.read(line.data(), line.size() - 1));
    hearing.add(record);
  }
  ExpectedList expected;
  std::string error;
  EXPECT_TRUE(expected.parse(list, "list", error)) << error;
  SilenceRules rules;
  rules.now = Now;
  rules.silentAfter = silentAfter;
  rules.lookBackStart = Hearing::nightStart(firstNight);
  std::vector<Shown> shown;
  for (const SilenceRow& row : silenceRows(hearing, expected, rules)) {
    shown.push_back({row.workstation + " " + row.label, row.silent, row.listed});
  }
  return shown;
}

TEST(SilenceRows, TheHeardAndTheListed) {
  // Silent rows come first, then the others, each group sorted by workstation and label. With the
  // threshold of 600 s only wt2 ccd, heard 601 s ago, is silent; wt3 is absent because it was
  // heard before the look-back and nobody lists it.
  const std::vector<Shown> heard = {{"wt2 ccd", true, false},
                                    {"detector-station-12 ccd", false, false},
                                    {"wt1 ccd", false, false},
                                    {"wt2 dome", false, false}};
  struct Case {
    const char* name;
    std::string list;
    std::vector<Shown> shown;
  };
  // The order of the rows is compared too. A listed pair is named however long ago it was heard,
  // which is why wt3 appears in some cases, and a pattern marks each heard pair it matches instead
  // of adding a row. Only an entry that matches nobody becomes a silent row under its own text.
  // Names are matched whole: detector-statio does not stand for detector-station-12.
  const Case cases[] = {
      {"no list: those heard within the look-back", "", heard},
      {"comments and blank lines", "# the site\n\n   # indented\n\t\n", heard},
      {"a literal pair heard long ago",
       "wt3 ccd\n",
       {{"wt2 ccd", true, false},
        {"wt3 ccd", true, true},
        {"detector-station-12 ccd", false, false},
        {"wt1 ccd", false, false},
        {"wt2 dome", false, false}}},
      {"a literal pair never heard, blanks and tabs between",
       "  ws-east \t ccd  \n",
       {{"ws-east ccd", true, true},
        {"wt2 ccd", true, false},
        {"detector-station-12 ccd", false, false},
        {"wt1 ccd", false, false},
        {"wt2 dome", false, false}}},
      {"a pattern matches those heard, long ago too",
       "wt? ccd\n",
       {{"wt2 ccd", true, true},
        {"wt3 ccd", true, true},
        {"detector-station-12 ccd", false, false},
        {"wt1 ccd", false, true},
        {"wt2 dome", false, false}}},
      {"a pattern that matches nothing is a row of its own",
       "ws-* [cd]*\n",
       {{"ws-* [cd]*", true, true},
        {"wt2 ccd", true, false},
        {"detector-station-12 ccd", false, false},
        {"wt1 ccd", false, false},
        {"wt2 dome", false, false}}},
      {"a whole long name, and a pattern on its end",
       "detector-station-12 ccd\n*-12 *\n",
       {{"wt2 ccd", true, false},
        {"detector-station-12 ccd", false, true},
        {"wt1 ccd", false, false},
        {"wt2 dome", false, false}}},
      {"its first 15 bytes are another workstation",
       "detector-statio ccd\n",
       {{"detector-statio ccd", true, true},
        {"wt2 ccd", true, false},
        {"detector-station-12 ccd", false, false},
        {"wt1 ccd", false, false},
        {"wt2 dome", false, false}}},
      {"a pair listed twice comes once",
       "wt1 ccd\nwt1 ccd\nwt[1] ccd\n",
       {{"wt2 ccd", true, false},
        {"detector-station-12 ccd", false, false},
        {"wt1 ccd", false, true},
        {"wt2 dome", false, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, rowsOf(c.list)) << c.name;
}

TEST(SilenceRows, SilentPastTheThreshold) {
  struct Case {
    int64_t silentAfter;
    std::vector<std::string> silent;
  };
  // The list is empty here, so only the age decides: at 598 the 599 s of wt2 dome are past the
  // threshold too, and at 4 even the pair heard 5 s ago is silent. wt3 stays out at every
  // threshold, since silence does not bring back a pair from before the look-back.
  const Case cases[] = {
      {600, {"wt2 ccd"}},  // 601 s ago; 599 s is not
      {598, {"wt2 ccd", "wt2 dome"}},
      {601, {}},  // exactly the threshold is not past it
      {4, {"detector-station-12 ccd", "wt1 ccd", "wt2 ccd", "wt2 dome"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> silent;
    for (const Shown& row : rowsOf("", c.silentAfter)) {
      if (row.silent) silent.push_back(row.name);
    }
    EXPECT_EQ(c.silent, silent) << c.silentAfter;
  }
}

TEST(ExpectedList, ALineIsAPair) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // Both too few and too many words are refused. The error begins with the name given to parse()
  // and the line's number, counted from 1, and quotes the line.
  const Case cases[] = {
      {"wt1 ccd\n# c\n", ""},
      {"wt1 ccd", ""},  // no newline at the end
      {"wt1\n", "list:1: a line is a workstation and a label (patterns allowed), not 'wt1'"},
      {"wt1 ccd\nwt2 ccd dome\n",
       "list:2: a line is a workstation and a label (patterns allowed), not 'wt2 ccd dome'"},
  };
  for (const Case& c : cases) {
    ExpectedList list;
    std::string error;
    EXPECT_EQ(c.error.empty(), list.parse(c.text, "list", error)) << c.text;
    // Compared for good lists as well, so parse() must leave the error empty when it succeeds.
    EXPECT_EQ(c.error, error) << c.text;
  }
}

}  // namespace
