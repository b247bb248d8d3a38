// Which records are shown: every condition set must hold, and a condition on a field passes
// when any of its patterns matches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/priorityLevel.h"
#include "records/recordFilter.h"
#include "records/recordsOptions.h"

namespace {

// A text that does not parse is reported, but the test goes on with the range as it stands,
// because a function that returns a value cannot use ASSERT.
PriorityRange levels(const char* text) {
  PriorityRange range;
  EXPECT_TRUE(parsePriorityRange(text, range)) << text;
  return range;
}

using Setting = std::function<void(RecordFilter&)>;
// The lambda copies the pointer, not the text, so levelText must outlive the Setting; string
// literals do. The levels are parsed only when a case applies its setting to a filter.
Setting priorities(const char* levelText) {
  return [=](RecordFilter& f) { f.setPriorities(levels(levelText)); };
}
// As above, expression must outlive the Setting. An expression that does not compile fails the
// case that applies it, with the error text that setGrep gave.
Setting grep(const char* expression, bool ignoreCase = false) {
  return [=](RecordFilter& f) {
    std::string error;
    EXPECT_TRUE(f.setGrep(expression, ignoreCase, error)) << expression << ": " << error;
  };
}

// One record, parsed from its fields behind the "QELLog:" prefix. text is declared before record
// and lives as long, so the bytes handed to read() stay in place while the record is used. A
// constructor cannot use ASSERT, so a line that does not parse is only reported.
struct Line {
  std::string text;
  RecordLine record;
  explicit Line(const std::string& fields) : text("QELLog:" + fields) {
    EXPECT_EQ(RecordLine::Parsed, record.read(text.data(), text.size())) << text;
  }
};

TEST(RecordFilter, EachConditionAndTheirCombination) {
  // The numbers behind the records are the indices that the cases list in shown. Record 5 has two
  // spaces after its level, which makes its workstation empty, and its level is no known word, so
  // it counts as Unknown.
  const std::vector<std::string> records = {
      "22/07/2005 10:00:00 Error wt1 ccd motor stalled at 12 mm",      // 0
      "22/07/2005 11:00:00 Warning wt2 ccd shutter cleaning up",       // 1
      "22/07/2005 12:00:00 Info wt10 dome motor dome closed",          // 2
      "23/07/2005 01:00:00 Critical ws-east ccd motor 100% over",      // 3
      "23/07/2005 02:00:00 Heartbeat wt1 ccd motor alive",             // 4
      "23/07/2005 03:00:00 Bogus  ccd motor empty workstation",        // 5
  };
  struct Case {
    const char* name;
    Setting set;
    std::vector<int> shown;
  };
  // Exactly the time of record 2, so that "since" and "until" both have to show it: each bound is
  // inclusive.
  const int64_t july22noon = 1122033600;  // 2005-07-22T12:00:00Z
  // A single level means that level and the more severe ones. Debug is 7, Heartbeat 8 and Unknown
  // 9, so "debug" drops records 4 and 5, while "heartbeat..unknown" shows just these two. The
  // anchored grep shows that matching starts at the message text, behind the component: "stalled
  // at 12 mm" and "dome closed" begin with the words sought.
  const Case cases[] = {
      {"nothing set", [](RecordFilter&) {}, {0, 1, 2, 3, 4, 5}},
      {"priority warning", priorities("warning"), {0, 1, 3}},
      {"priority emergency", priorities("emerg"), {}},
      {"priority debug leaves out heartbeat and unknown", priorities("debug"), {0, 1, 2, 3}},
      {"priority range, both ends included", priorities("err..info"), {0, 1, 2}},
      {"priority range of one level", priorities("8..8"), {4}},
      {"priority range at the lenient end", priorities("heartbeat..unknown"), {4, 5}},
      {"workstation glob", [](RecordFilter& f) { f.addWorkstation("wt?"); }, {0, 1, 4}},
      {"workstation two globs",
       [](RecordFilter& f) {
         // Two patterns on one field widen the choice: "wt1*" takes wt1 and wt10 (records 0, 2 and
         // 4), and "ws-*" adds ws-east (record 3).
         f.addWorkstation("wt1*");
         f.addWorkstation("ws-*");
       },
       {0, 2, 3, 4}},
      {"empty workstation", [](RecordFilter& f) { f.addWorkstation(""); }, {5}},
      {"label", [](RecordFilter& f) { f.addLabel("dome"); }, {2}},
      {"component class", [](RecordFilter& f) { f.addComponent("[ms]*"); }, {0, 1, 2, 3, 4, 5}},
      {"component exact", [](RecordFilter& f) { f.addComponent("shutter"); }, {1}},
      {"grep", grep("clean|100%"), {1, 3}},
      {"grep anchored", grep("^(dome|stalled) "), {0, 2}},
      {"grep minds case", grep("Dome|MM"), {}},
      {"grep ignoring case", grep("Dome|MM", true), {0, 2}},
      {"grep plain text ignoring case", grep("ALIVE", true), {4}},
      {"since", [&](RecordFilter& f) { f.setSince(july22noon); }, {2, 3, 4, 5}},
      {"until", [&](RecordFilter& f) { f.setUntil(july22noon); }, {0, 1, 2}},
      {"since and until",
       [&](RecordFilter& f) {
         // An hour before noon is exactly the time of record 1, and noon that of record 2, so both
         // ends of the window are tested on their own second.
         f.setSince(july22noon - 3600);
         f.setUntil(july22noon);
       },
       {1, 2}},
      {"all together",
       [&](RecordFilter& f) {
         std::string e;
         // Conditions on different fields narrow the choice. The level leaves records 0, 1 and 3;
         // the component drops 1, a shutter; the start time drops 0, from 10:00. Record 3 is left,
         // and the digits of its "100%" satisfy the grep.
         f.setPriorities(levels("warning"));
         f.addWorkstation("w*");
         f.addLabel("ccd");
         f.addComponent("motor");
         f.setGrep("[0-9]", false, e);
         f.setSince(july22noon);
       },
       {3}},
  };
  for (const Case& c : cases) {
    // A new filter for each case, since added patterns would otherwise pile up from one case to
    // the next.
    RecordFilter filter;
    c.set(filter);
    std::vector<int> shown;
    for (size_t i = 0; i < records.size(); ++i) {
      Line line(records[i]);
      if (filter.passes(line.record)) shown.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(c.shown, shown) << c.name;
  }
}

// The patterns see every field whole: a name past 15 bytes, two names that differ behind it,
// several bytes a character, a text longer than a message keeps.
TEST(RecordFilter, PatternsMatchTheWholeField) {
  // 305 bytes, with the only " tail" at the very end: "x tail$" can match only if the filter sees
  // the text uncut.
  const std::string longText = std::string(300, 'x') + " tail";
  // The first two workstation names share their first 18 bytes and differ only in the last one, so
  // a filter that compared shortened names could not tell them apart.
  const std::vector<std::string> records = {
      "22/07/2005 10:00:00 Info detector-station-12 ccd-camera-controller-left motor x",     // 0
      "22/07/2005 10:00:00 Info detector-station-13 ccd focus-motor-of-the-secondary-m2 x",  // 1
      "22/07/2005 10:00:00 Info st\xC3\xA4tion-k\xC3\xA4mera-\xE6\x9C\x9B\xE9\x81\xA0 ccd motor " +
          longText,  // 2
  };
  struct Case {
    const char* name;
    Setting set;
    std::vector<int> shown;
  };
  // A pattern has to cover the whole field. "detector-statio" is the first 15 bytes of two of the
  // names and must show nothing; it would show both if names were cut at 15 bytes.
  const Case cases[] = {
      {"whole long name", [](RecordFilter& f) { f.addWorkstation("detector-station-12"); }, {0}},
      {"its first 15 bytes alone",
       [](RecordFilter& f) { f.addWorkstation("detector-statio"); },
       {}},
      {"a pattern on the end", [](RecordFilter& f) { f.addWorkstation("*-13"); }, {1}},
      {"several bytes a character",
       [](RecordFilter& f) { f.addWorkstation("st\xC3\xA4tion-*-\xE6\x9C\x9B\xE9\x81\xA0"); },
       {2}},
      {"long label", [](RecordFilter& f) { f.addLabel("*-left"); }, {0}},
      {"long component", [](RecordFilter& f) { f.addComponent("*-m2"); }, {1}},
      {"grep behind byte 160 of the text", grep("x tail$"), {2}},
  };
  for (const Case& c : cases) {
    RecordFilter filter;
    c.set(filter);
    std::vector<int> shown;
    for (size_t i = 0; i < records.size(); ++i) {
      Line line(records[i]);
      if (filter.passes(line.record)) shown.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(c.shown, shown) << c.name;
  }
}

// A refused expression must leave the filter as it was, so the record still passes, and must give
// a reason in error.
TEST(RecordFilter, AnExpressionThatDoesNotCompileIsRefused) {
  RecordFilter filter;
  std::string error;
  EXPECT_FALSE(filter.setGrep("(unclosed", false, error));
  EXPECT_FALSE(error.empty());
  Line line("22/07/2005 10:00:00 Error wt1 ccd motor x");
  EXPECT_TRUE(filter.passes(line.record));  // nothing was set
}

// Every spelling of a level: the records' words, syslog's names and aliases, numbers; alone
// (that level and the more severe ones) or as a range in either order.
TEST(PriorityLevels, NamesAliasesNumbersAndRanges) {
  struct Spellings {
    QELMessage::PriorityStates level;
    std::vector<const char*> texts;
  };
  const Spellings spelt[] = {
      {QELMessage::Emergency, {"emerg", "panic", "Emergency", "EMERG", "0"}},
      {QELMessage::Alert, {"alert", "Alert", "1"}},
      {QELMessage::Critical, {"crit", "critical", "CRITICAL", "2"}},
      {QELMessage::Error, {"err", "error", "ERR", "Error", "3"}},
      {QELMessage::Warning, {"warning", "warn", "Warn", "4"}},
      {QELMessage::Notice, {"notice", "5"}},
      {QELMessage::Info, {"info", "INFO", "6"}},
      {QELMessage::Debug, {"debug", "7"}},
      {QELMessage::Heartbeat, {"heartbeat", "Heartbeat", "8"}},
      {QELMessage::Unknown, {"unknown", "9"}},
  };
  for (const Spellings& spellings : spelt) {
    for (const char* text : spellings.texts) {
      PriorityRange range;
      // Starts at a value that no single level gives, so the check for Emergency below proves that
      // the parser set this end too. "warn", for example, must become Emergency to Warning.
      range.mostSevere = QELMessage::Heartbeat;  // overwritten on success
      // Ends the test on failure, since the two ends mean nothing when the text was not parsed.
      ASSERT_TRUE(parsePriorityRange(text, range)) << text;
      EXPECT_EQ(QELMessage::Emergency, range.mostSevere) << text;
      EXPECT_EQ(spellings.level, range.mostLenient) << text;
    }
  }
  struct Range {
    const char* text;
    QELMessage::PriorityStates mostSevere, mostLenient;
  };
  // The ends are put in order by severity, so "notice..err" equals "err..notice". Each end is read
  // on its own, which lets "2..warning" mix a number with a name.
  const Range ranges[] = {
      {"err..notice", QELMessage::Error, QELMessage::Notice},
      {"notice..err", QELMessage::Error, QELMessage::Notice},
      {"crit..crit", QELMessage::Critical, QELMessage::Critical},
      {"0..9", QELMessage::Emergency, QELMessage::Unknown},
      {"warn..Heartbeat", QELMessage::Warning, QELMessage::Heartbeat},
      {"2..warning", QELMessage::Critical, QELMessage::Warning},
  };
  for (const Range& c : ranges) {
    PriorityRange range;
    ASSERT_TRUE(parsePriorityRange(c.text, range)) << c.text;
    EXPECT_EQ(c.mostSevere, range.mostSevere) << c.text;
    EXPECT_EQ(c.mostLenient, range.mostLenient) << c.text;
  }
  // A level must match in full: neither a beginning ("e"), a longer word ("warnings"), a leading
  // zero ("01") nor a space (" 3") is let through. A range needs exactly two valid ends with just
  // two dots between them.
  for (const char* bad : {"", "10", "-1", "01", " 3", "bogus", "heartbeatXX", "warnings", "e",
                          "informational", "err..", "..err", "err...warn", "err..warn..info",
                          "err..bogus", "emergency..unknownX", "err .. warn"}) {
    PriorityRange range;
    // Values that would give away a half-finished parse: if "err..bogus" stored its first end
    // before the second one failed, mostSevere would be Error instead of Alert.
    range.mostSevere = QELMessage::Alert;
    range.mostLenient = QELMessage::Info;
    EXPECT_FALSE(parsePriorityRange(bad, range)) << bad;
    EXPECT_EQ(QELMessage::Alert, range.mostSevere) << bad << ": left alone";
    EXPECT_EQ(QELMessage::Info, range.mostLenient) << bad << ": left alone";
  }
}

TEST(RecordsOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // An option that needs a value takes the next argument, whatever it looks like. In {"-p", "a"}
  // the file name is therefore read as a level, and the parse fails.
  const Case cases[] = {
      {{"f"}, true},
      {{"-f", "--json", "--priority", "error", "a", "b"}, true},
      {{"-p", "err..notice", "-i", "--grep", "x", "a"}, true},
      {{"-perr", "--ignore-case", "a"}, true},
      {{"a", "--raw", "-v"}, true},
      {{"--count", "--json", "-"}, true},
      {{}, true},  // the default file
      {{"-n", "5", "a"}, true},
      {{"--no-pager", "--lines=0"}, true},
      {{"-n", "5x", "a"}, false},
      {{"a", "--lines"}, false},
      {{"--json", "--raw", "a"}, false},
      {{"--count", "--raw", "a"}, false},
      {{"--priority", "loud", "a"}, false},
      {{"-p", "a"}, false},  // 'a' is taken as the level
      {{"-p", "warn..", "a"}, false},
      {{"--since", "yesterday", "--until", "12:00", "a"}, true},
      {{"--since", "last week", "a"}, false},
      {{"--since", "2005-02-30", "a"}, false},
      {{"--until", "24:00", "a"}, false},
      {{"--until", "a"}, false},  // 'a' is taken as the time
      {{"--bogus", "a"}, false},
      {{"-x", "a"}, false},
      {{"a", "--grep"}, false},
  };
  for (const Case& c : cases) {
    // Built like the argv of main: program name first, null pointer last. The strings stay owned
    // by c.args, which outlives the call.
    std::vector<char*> argv{const_cast<char*>("tmsRecords")};
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    RecordsOptions options;
    // The count leaves out the closing null pointer. A now of 0 is enough here, because only
    // whether a time can be read matters, not its value; an empty result means no problem.
    const std::string problem = options.parse(static_cast<int>(argv.size() - 1), argv.data(), 0);
    EXPECT_EQ(c.ok, problem.empty()) << ::testing::PrintToString(c.args) << ": " << problem;
  }
}

// What the options of the filters leave in the settings, the relative times counted from the
// now handed to parse, and what a time that cannot be is called.
TEST(RecordsOptions, FilterSettings) {
  const int64_t now = 1122035696;  // 2005-07-22T12:34:56Z
  // Adds the program name and a file "a" around the options, so that the calls below list only
  // what they test. argv points into args, the lambda's own copy, so these pointers end with the
  // call.
  auto parse = [&](std::vector<std::string> args, RecordsOptions& options) {
    std::vector<char*> argv{const_cast<char*>("tmsRecords")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(const_cast<char*>("a"));
    argv.push_back(nullptr);
    return options.parse(static_cast<int>(argv.size() - 1), argv.data(), now);
  };
  RecordsOptions plain;
  ASSERT_EQ("", parse({}, plain));
  // Without options the range runs from the first level to the last, so even records of an unknown
  // level are within it.
  EXPECT_EQ(QELMessage::Emergency, plain.priorities.mostSevere);
  EXPECT_EQ(QELMessage::Unknown, plain.priorities.mostLenient);
  EXPECT_FALSE(plain.ignoreCase);
  EXPECT_FALSE(plain.hasSince || plain.hasUntil);

  RecordsOptions set;
  ASSERT_EQ("", parse({"-p", "notice..crit", "-i", "--grep", "jam", "--since", "yesterday 12:00",
                       "--until", "2 hours ago"},
                      set));
  // The range was given as "notice..crit" and is stored with the more severe end first.
  EXPECT_EQ(QELMessage::Critical, set.priorities.mostSevere);
  EXPECT_EQ(QELMessage::Notice, set.priorities.mostLenient);
  EXPECT_TRUE(set.ignoreCase);
  EXPECT_EQ("jam", set.grep);
  EXPECT_TRUE(set.hasSince && set.hasUntil);
  // "yesterday 12:00" takes the day before now and the time given: noon of 22 July, 1122033600,
  // less 86400.
  EXPECT_EQ(1121947200, set.since);  // 2005-07-21T12:00:00Z
  // "2 hours ago" counts back from the exact second of now, giving 10:34:56, with no rounding to
  // the hour.
  EXPECT_EQ(now - 7200, set.until);

  RecordsOptions impossible;
  // 2005 is no leap year, so this date is well formed but does not exist. It gets another message
  // than "soon" below, which cannot be read as a time at all.
  EXPECT_EQ("no such date or time of day '2005-02-29'",
            parse({"--since", "2005-02-29"}, impossible));
  RecordsOptions unreadable;
  EXPECT_EQ("cannot read the time 'soon'", parse({"--until", "soon"}, unreadable));
  RecordsOptions badLevel;
  // The message quotes the whole argument, although only its second end is unknown.
  EXPECT_EQ("unknown priority 'err..loud'", parse({"-p", "err..loud"}, badLevel));
}

}  // namespace
