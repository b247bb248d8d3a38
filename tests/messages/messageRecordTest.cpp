// The message record: length cuts, defaults, time stamps, priorities and the formatted line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/qelMessage.h"
#include "tests/messages/messageDefaultsFixture.h"
#include "time/TimeStamp.h"

namespace {

using P = QELMessage::PriorityStates;

// 2005-07-22 at the given time of day, plus a fraction of a second.
TimeStamp at(unsigned h, unsigned m, unsigned s, double fraction = 0.0) {
  TimeStamp stamp(TimeStamp(22, 7, 2005), h, m, s);
  // mjd counts days, so a fraction of a second is divided by the 86400 seconds of a day: 0.5 adds
  // about 0.0000058.
  stamp.mjd += fraction / 86400.0;
  return stamp;
}

// Converts to std::string so that comparisons go by content and a failure prints readable text.
std::string text(const QelCString& s) { return s.asSTLString(); }

// Some tests change the class-wide defaults.
using MessageRecordTest = MessageDefaultsFixture;

// Holds pointers to members, so one loop can call any of the setters and read back the field that
// belongs to it.
struct CutCase {
  const char* name;
  void (QELMessage::*setter)(const char*);
  QelCString QELMessage::*field;
  size_t inputLength;
  size_t keptLength;
};

// The limits are 15 for the workstation, 25 for component and label, and 160 for the message.
// Longer input is cut without an error, and the start of the text is what stays.
TEST_F(MessageRecordTest, SettersCutToTheirLimits) {
  const CutCase cases[] = {
      {"workstation", &QELMessage::setWorkstation, &QELMessage::workstation, 15, 15},
      {"workstation", &QELMessage::setWorkstation, &QELMessage::workstation, 16, 15},
      {"workstation", &QELMessage::setWorkstation, &QELMessage::workstation, 40, 15},
      {"workstation", &QELMessage::setWorkstation, &QELMessage::workstation, 0, 0},
      {"component", &QELMessage::setComponent, &QELMessage::component, 25, 25},
      {"component", &QELMessage::setComponent, &QELMessage::component, 26, 25},
      {"label", &QELMessage::setLabel, &QELMessage::label, 24, 24},
      {"label", &QELMessage::setLabel, &QELMessage::label, 26, 25},
      {"message", &QELMessage::setMessage, &QELMessage::message, 160, 160},
      {"message", &QELMessage::setMessage, &QELMessage::message, 161, 160},
      {"message", &QELMessage::setMessage, &QELMessage::message, 100000, 160},
  };
  TimeStamp stamp = at(12, 0, 0);
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.inputLength));
    std::string input;
    // The letters run through the alphabet so that the kept part can be told from the lost one: 16
    // characters cut to 15 must end in 'o', while keeping the tail would start with 'b'.
    for (size_t i = 0; i < c.inputLength; ++i) input += static_cast<char>('a' + i % 26);
    // The fields start out non-empty, so the row of length 0 proves that an empty text replaces
    // the old value.
    QELMessage m("old text", &stamp, "old", "old", "old");
    (m.*c.setter)(input.c_str());
    EXPECT_EQ(input.substr(0, c.keptLength), text(m.*c.field));
  }
}

// The three names share one 40-character text, so each field must apply its own limit: 25, 25 and
// 15.
TEST_F(MessageRecordTest, ConstructorCutsTextsLikeTheSetters) {
  const std::string longText(300, 'm');
  const std::string longName(40, 'n');
  TimeStamp stamp = at(12, 0, 0);
  QELMessage m(longText.c_str(), &stamp, QELMessage::Info, longName.c_str(), longName.c_str(),
               longName.c_str());
  EXPECT_EQ(longText.substr(0, 160), text(m.message));
  EXPECT_EQ(longName.substr(0, 25), text(m.label));
  EXPECT_EQ(longName.substr(0, 25), text(m.component));
  EXPECT_EQ(longName.substr(0, 15), text(m.workstation));
  EXPECT_EQ(QELMessage::Info, m.priority);
}

// A null argument takes the class-wide default, and a default is not cut: 40 characters stay in
// the component and 30 in the workstation, beyond the 25 and 15 that given texts are held to.
TEST_F(MessageRecordTest, NullTextsTakeTheDefaultsWhole) {
  const std::string component40(40, 'c');
  const std::string workstation30(30, 'w');
  QELMessage::defaultComponent = component40.c_str();
  QELMessage::defaultWorkstation = workstation30.c_str();
  QELMessage::defaultLabel = "motor";
  QELMessage m(nullptr, nullptr, QELMessage::Error, nullptr, nullptr, nullptr);
  EXPECT_EQ(component40, text(m.component));
  EXPECT_EQ(workstation30, text(m.workstation));
  EXPECT_EQ("motor", text(m.label));
  // The message text has no class-wide default here; null gives an empty text.
  EXPECT_EQ("", text(m.message));
}

// Defaults are read once, while the message is built. Changing them later affects new messages
// only, so "before" keeps "first" and Notice.
TEST_F(MessageRecordTest, DefaultsAreReadAtConstruction) {
  QELMessage::defaultLabel = "first";
  QELMessage::defaultPriority = QELMessage::Notice;
  // This five-argument form has no priority: the third argument is the label, and the priority
  // comes from defaultPriority.
  QELMessage before("text", nullptr, nullptr, "comp", "ws");
  QELMessage::defaultLabel = "second";
  QELMessage::defaultPriority = QELMessage::Alert;
  QELMessage after("text", nullptr, nullptr, "comp", "ws");
  EXPECT_EQ("first", text(before.label));
  EXPECT_EQ(QELMessage::Notice, before.priority);
  EXPECT_EQ("second", text(after.label));
  EXPECT_EQ(QELMessage::Alert, after.priority);
  // Given texts win over the defaults.
  EXPECT_EQ("comp", text(after.component));
  EXPECT_EQ("ws", text(after.workstation));
}

// Relies on the fixture putting defaultPriority back to Unknown after each test; otherwise a value
// set by another test could show up here, depending on the order of the tests.
TEST_F(MessageRecordTest, PriorityDefaultsToUnknownUntilChanged) {
  QELMessage m("text", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(QELMessage::Unknown, m.priority);
}

// The exact time cannot be known, so the stamp is held between one taken before and one taken
// after. This assumes the system clock is not set back in between.
TEST_F(MessageRecordTest, NullStampIsTheCurrentTime) {
  TimeStamp before;
  QELMessage m("text", nullptr, QELMessage::Info, nullptr, nullptr, nullptr);
  TimeStamp after;
  // An ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(nullptr, m.timeStamp);
  EXPECT_EQ(0, m.timeStamp->status);
  EXPECT_LE(before.mjd, m.timeStamp->mjd);
  EXPECT_GE(after.mjd, m.timeStamp->mjd);
}

// The message keeps its own stamp, so the caller may change its stamp afterwards. Both the time
// and the status are altered below to show that neither change reaches the message.
TEST_F(MessageRecordTest, StampIsCopied) {
  TimeStamp stamp = at(12, 34, 56);
  const double original = stamp.mjd;
  QELMessage m("text", &stamp, QELMessage::Info, nullptr, nullptr, nullptr);
  ASSERT_NE(&stamp, m.timeStamp);
  stamp.mjd += 1.0;
  stamp.status = 1;
  EXPECT_EQ(original, m.timeStamp->mjd);
  EXPECT_EQ(0, m.timeStamp->status);
}

// init on a message already built starts afresh and keeps nothing from the first time. A null text
// gives an empty one, not the old "text", and a null label takes the default as it stands now, not
// the old "lab".
TEST_F(MessageRecordTest, SecondInitReplacesEverything) {
  TimeStamp first = at(1, 0, 0);
  TimeStamp second = at(2, 0, 0);
  QELMessage m("text", &first, QELMessage::Info, "lab", "comp", "ws");
  QELMessage::defaultLabel = "dlab";
  m.init(nullptr, &second, QELMessage::Error, nullptr, "comp2", "ws2");
  EXPECT_EQ("", text(m.message));
  EXPECT_EQ("dlab", text(m.label));
  EXPECT_EQ("comp2", text(m.component));
  EXPECT_EQ("ws2", text(m.workstation));
  EXPECT_EQ(second.mjd, m.timeStamp->mjd);
  EXPECT_EQ(QELMessage::Error, m.priority);
}

// The fields stand in the order they have in the line. The constructor takes label, component and
// workstation instead, so the loop below reorders them.
struct LineCase {
  TimeStamp stamp;
  P priority;
  const char* workstation;
  const char* label;
  const char* component;
  const char* message;
  // Goes between the stamp, the priority and the four fields; the blank between date and time
  // stays whatever the separator is.
  char separator;
  const char* line;
};

TEST_F(MessageRecordTest, FormattedLine) {
  const LineCase cases[] = {
      {at(12, 34, 56), QELMessage::Warning, "wt1", "lab", "comp", "cleaning up", ' ',
       "22/07/2005 12:34:56 Warning wt1 lab comp cleaning up"},
      {at(12, 34, 56), QELMessage::Warning, "wt1", "lab", "comp", "cleaning up", '|',
       "22/07/2005 12:34:56|Warning|wt1|lab|comp|cleaning up"},
      // The fraction of the second is cut, not rounded.
      {at(12, 34, 56, 0.9), QELMessage::Warning, "wt1", "lab", "comp", "cleaning up", ' ',
       "22/07/2005 12:34:56 Warning wt1 lab comp cleaning up"},
      // Empty fields leave their separators side by side.
      {at(12, 34, 56), QELMessage::Info, "", "", "", "x", ' ', "22/07/2005 12:34:56 Info    x"},
      {at(12, 34, 56), QELMessage::Info, "", "", "", "", '|', "22/07/2005 12:34:56|Info||||"},
      // Separators inside fields are not marked.
      {at(0, 0, 0), QELMessage::Heartbeat, "a|b", "l", "c", "x|y", '|',
       "22/07/2005 00:00:00|Heartbeat|a|b|l|c|x|y"},
      // Less than half a millisecond before midnight rolls over to the next day.
      {at(23, 59, 59, 0.9996), QELMessage::Emergency, "w", "l", "c", "m", ' ',
       "23/07/2005 00:00:00 Emergency w l c m"},
      {at(23, 59, 59, 0.9994), QELMessage::Critical, "w", "l", "c", "m", ' ',
       "22/07/2005 23:59:59 Critical w l c m"},
      {TimeStamp(1, 1, 2000), QELMessage::Debug, "w", "l", "c", "m", ',',
       "01/01/2000 00:00:00,Debug,w,l,c,m"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    QELMessage m(c.message, &c.stamp, c.priority, c.label, c.component, c.workstation);
    EXPECT_EQ(c.line, text(m.formatMessage(c.separator)));
    // asString must give the same line as formatMessage with a blank as separator.
    if (c.separator == ' ') {
      EXPECT_EQ(c.line, text(m.asString()));
    }
  }
}

// Both ways of formatting must cut and roll over alike. The stamp 0.9996 seconds past 23:59:59 has
// to give the next day in both.
TEST_F(MessageRecordTest, StampFieldAgreesWithTheTimeStampsOwnFormatting) {
  const TimeStamp stamps[] = {at(0, 0, 0),
                              at(9, 5, 0),
                              at(12, 34, 56, 0.9),
                              at(23, 59, 59, 0.9996),
                              TimeStamp(29, 2, 2000),
                              TimeStamp(31, 12, 2037),
                              TimeStamp()};
  for (const TimeStamp& stamp : stamps) {
    // Passes empty strings, not null, so no default can fill the fields. The four separators then
    // follow the priority directly, which are the four blanks after "Info" below.
    QELMessage m("", &stamp, QELMessage::Info, "", "", "");
    std::string expected = text(stamp.asString("%d/%m/%Y %H:%M:%S")) + " Info    ";
    EXPECT_EQ(expected, text(m.asString()));
  }
}

// The stamp field of lines formatted one after the other, each stamp against the TimeStamp's own
// formatting: a stamp the same as the one before, one a second later, one of another year, and
// years that do not have four digits.
TEST_F(MessageRecordTest, StampFieldOfEveryLineInTurn) {
  // Built from an ordinary date first and then moved by setting mjd directly.
  TimeStamp farAway(TimeStamp(1, 1, 1970), 0, 0, 0);
  farAway.mjd = 3000000.0;  // a year of five digits
  TimeStamp early(TimeStamp(1, 1, 1970), 0, 0, 0);
  early.mjd = -600000.0;  // a year of three digits
  // The order matters: anything carried over from the line before would show in the next one. The
  // first three share a second, the fourth is one later, the fifth goes back, and the rest jump
  // between years of three, four and five digits.
  const TimeStamp stamps[] = {at(12, 34, 56),
                              at(12, 34, 56),
                              at(12, 34, 56, 0.5),
                              at(12, 34, 57),
                              at(12, 34, 56),
                              TimeStamp(1, 1, 1000),
                              farAway,
                              TimeStamp(9, 9, 9999),
                              early,
                              at(0, 0, 0),
                              early};
  for (const TimeStamp& stamp : stamps) {
    QELMessage m("x", &stamp, QELMessage::Info, "", "", "");
    const std::string expected = text(stamp.asString("%d/%m/%Y %H:%M:%S")) + " Info    x";
    EXPECT_EQ(expected, text(m.asString())) << stamp.mjd;
  }
}

// The return value is the full length without the terminating null, whether or not the line was
// written. The buffer is filled only when size is greater than that length.
TEST_F(MessageRecordTest, LineIntoABufferOnlyWhenItFits) {
  TimeStamp stamp = at(12, 34, 56);
  QELMessage m("cleaning up", &stamp, QELMessage::Warning, "lab", "comp", "wt1");
  const std::string line = "22/07/2005 12:34:56|Warning|wt1|lab|comp|cleaning up";
  char buffer[128];
  // The line has 52 characters, so 53 is the smallest size that fits; 52 fails for want of room
  // for the terminating null.
  for (size_t size : {line.size() + 1, line.size(), size_t{1}, size_t{0}}) {
    SCOPED_TRACE(size);
    // Filled afresh for each size, so the line written for one size cannot hide what the next call
    // does.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(line.size(), m.formatMessage('|', buffer, size));
    if (size > line.size()) {
      EXPECT_EQ(line, std::string(buffer));
    } else {
      // Checks the whole buffer: a line that does not fit leaves no cut-off start and no
      // terminating null behind.
      EXPECT_EQ(std::string(sizeof buffer, '#'), std::string(buffer, sizeof buffer));
    }
  }
}

TEST_F(MessageRecordTest, LongDefaultsAppearWholeInTheLine) {
  // Defaults are not cut, so a line can outgrow any fixed buffer.
  std::string component(600, 'c');
  // A separator inside a long default is also kept as it is.
  component[17] = '|';
  std::string label(300, 'l');
  QELMessage::defaultComponent = component.c_str();
  QELMessage::defaultLabel = label.c_str();
  const std::string message(200, 'm');
  TimeStamp stamp = at(12, 34, 56);
  QELMessage m(message.c_str(), &stamp, QELMessage::Alert, nullptr, nullptr, "ws");
  // The whole line has 1091 characters. The label and component are defaults and appear in full,
  // while the message text was given and is cut from 200 to 160.
  std::string expected =
      "22/07/2005 12:34:56|Alert|ws|" + label + "|" + component + "|" + message.substr(0, 160);
  EXPECT_EQ(expected, text(m.formatMessage('|')));
}

// A word counts only as a whole, in any mix of cases. Blanks are not trimmed, shortened or
// extended words do not match, and bytes beyond ASCII are not taken for letters. Everything else
// gives Unknown, so a caller cannot tell a wrong word from "unknown".
TEST_F(MessageRecordTest, PriorityWords) {
  const struct {
    const char* word;
    P priority;
  } cases[] = {
      {"emergency", QELMessage::Emergency},
      {"ALERT", QELMessage::Alert},
      {"Critical", QELMessage::Critical},
      {"error", QELMessage::Error},
      {"WARNING", QELMessage::Warning},
      {"Warning", QELMessage::Warning},
      {"wArNiNg", QELMessage::Warning},
      {"notice", QELMessage::Notice},
      {"Info", QELMessage::Info},
      {"DEBUG", QELMessage::Debug},
      {"HeartBeat", QELMessage::Heartbeat},
      {"heartbeat", QELMessage::Heartbeat},
      {"warn", QELMessage::Unknown},
      {"warnings", QELMessage::Unknown},
      {"", QELMessage::Unknown},
      {" info", QELMessage::Unknown},
      {"info ", QELMessage::Unknown},
      {"unknown", QELMessage::Unknown},
      {"Unknown", QELMessage::Unknown},
      {"err", QELMessage::Unknown},
      {"\xc9rror", QELMessage::Unknown},
      {"inf\xef", QELMessage::Unknown},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure.
    SCOPED_TRACE(std::string("'") + c.word + "'");
    EXPECT_EQ(c.priority, QELMessage::stringToPriority(c.word));
  }
}

// Emergency to Debug have the same number as their syslog level, 0 to 7. Syslog has no level
// beyond 7, so Heartbeat (8), Unknown (9) and larger values all give 7.
TEST_F(MessageRecordTest, PriorityTable) {
  const struct {
    P priority;
    const char* name;
    int value;
    int syslogLevel;
  } cases[] = {
      {QELMessage::Emergency, "Emergency", 0, 0},
      {QELMessage::Alert, "Alert", 1, 1},
      {QELMessage::Critical, "Critical", 2, 2},
      {QELMessage::Error, "Error", 3, 3},
      {QELMessage::Warning, "Warning", 4, 4},
      {QELMessage::Notice, "Notice", 5, 5},
      {QELMessage::Info, "Info", 6, 6},
      {QELMessage::Debug, "Debug", 7, 7},
      {QELMessage::Heartbeat, "Heartbeat", 8, 7},
      {QELMessage::Unknown, "Unknown", 9, 7},
      // Values outside the table: no name of their own, and the lowest syslog level.
      {static_cast<P>(10), "Unknown", 10, 7},
      {static_cast<P>(15), "Unknown", 15, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(c.name, QELMessage::priorityToString(c.priority));
    EXPECT_EQ(c.value, QELMessage::priorityToInt(c.priority));
    EXPECT_EQ(c.syslogLevel, QELMessage::priorityToSyslogLevel(c.priority));
    // Values above 9 are left out because they share the name "Unknown", which reads back as 9:
    // for 10 the comparison would be 10 against 9.
    if (c.value <= 9) {
      // Every name reads back as its own priority.
      EXPECT_EQ(c.priority, QELMessage::stringToPriority(c.name));
    }
  }
}

// The formatted line uses the same fallback name as priorityToString, so a value outside the table
// still gives a complete line.
TEST_F(MessageRecordTest, UnnamedPriorityFormatsAsUnknown) {
  TimeStamp stamp = at(12, 34, 56);
  QELMessage m("m", &stamp, static_cast<P>(12), "l", "c", "w");
  EXPECT_EQ("22/07/2005 12:34:56 Unknown w l c m", text(m.asString()));
}

}  // namespace
