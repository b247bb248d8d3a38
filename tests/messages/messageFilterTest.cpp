// The message filter: its criteria, its actions and its three results.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "messages/filter.h"
#include "messages/qelMessage.h"
#include "time/TimeStamp.h"

namespace {

using P = QELMessage::PriorityStates;

// A filter's settings; whatever is left empty is not set.
struct Settings {
  // An optional keeps "not set" apart from every real priority, including Emergency, whose value
  // is 0.
  std::optional<P> inPriority;
  std::optional<P> outPriority;
  // Null means not set for both texts; an empty string would still be handed to the setter.
  const char* pattern = nullptr;
  const char* outText = nullptr;
};

// Applies only the settings that hold a value and expects each setter to return 0, so it suits
// valid settings only. A failed EXPECT does not stop the test: the case would go on with a partly
// configured filter.
void configure(MessageFilter& filter, const Settings& s) {
  if (s.inPriority) {
    EXPECT_EQ(0, filter.setInPriority(*s.inPriority));
  }
  if (s.outPriority) {
    EXPECT_EQ(0, filter.setOutPriority(*s.outPriority));
  }
  if (s.pattern != nullptr) {
    EXPECT_EQ(0, filter.setInMessageExpression(s.pattern));
  }
  if (s.outText != nullptr) {
    EXPECT_EQ(0, filter.setOutMessage(s.outText));
  }
}

// A message the way the log source builds them, all other fields fixed.
struct Probe {
  // Must stay above message: members are built in the order they are declared, and the constructor
  // passes the address of stamp to message.
  TimeStamp stamp{TimeStamp(22, 7, 2005), 12, 0, 0};
  QELMessage message;
  // After the priority the message takes label, component and workstation, in that order, so "wt1"
  // is the workstation.
  Probe(const char* text, P priority) : message(text, &stamp, priority, "lab", "comp", "wt1") {}
};

struct FilterCase {
  const char* name;
  Settings settings;
  const char* text;
  P priority;
  // 0 when a criterion fails, 1 when the message passes and no out-value is set, 2 when it passes
  // and an out-value is applied. Setting the priority the message already has still gives 2.
  int result;
  // For a result of 0 or 1 the priority and text expected afterwards are the ones that went in.
  P priorityAfter;
  std::string textAfter;
};

// Lives at namespace scope because Settings holds only a pointer into it; the pointer from a
// temporary string would dangle before the filter was configured. Its 200 characters exceed the
// 160 a message text keeps.
const std::string k200(200, 'o');

TEST(MessageFilterTest, Cases) {
  const Settings cleaning{std::nullopt, QELMessage::Warning, "cleaning up", nullptr};
  const Settings errorToWarning{QELMessage::Error, QELMessage::Warning, nullptr, nullptr};
  // Both criteria must hold. "x marks" at Info fails on priority, "nothing" at Error has no x, and
  // "x marks" at Error passes, becoming "rewritten" at Debug.
  const Settings allFour{QELMessage::Error, QELMessage::Debug, "x", "rewritten"};
  const FilterCase cases[] = {
      {"nothing set", {}, "anything", QELMessage::Info, 1, QELMessage::Info, "anything"},
      {"nothing set, empty text", {}, "", QELMessage::Unknown, 1, QELMessage::Unknown, ""},
      {"cleaning up", cleaning, "Now cleaning up disk", QELMessage::Info, 2, QELMessage::Warning,
       "Now cleaning up disk"},
      {"cleaning up is case-sensitive", cleaning, "Cleaning up", QELMessage::Info, 0,
       QELMessage::Info, "Cleaning up"},
      {"cleaning up needs the whole phrase", cleaning, "cleaning  up", QELMessage::Error, 0,
       QELMessage::Error, "cleaning  up"},
      {"in-priority rejects", errorToWarning, "disk full", QELMessage::Info, 0, QELMessage::Info,
       "disk full"},
      {"in-priority accepts", errorToWarning, "disk full", QELMessage::Error, 2,
       QELMessage::Warning, "disk full"},
      {"in-priority alone",
       {QELMessage::Debug, std::nullopt, nullptr, nullptr},
       "t",
       QELMessage::Debug,
       1,
       QELMessage::Debug,
       "t"},
      {"out-priority equal to the message's",
       {std::nullopt, QELMessage::Info, nullptr, nullptr},
       "t",
       QELMessage::Info,
       2,
       QELMessage::Info,
       "t"},
      {"out-text cut to 160",
       {std::nullopt, std::nullopt, nullptr, k200.c_str()},
       "old",
       QELMessage::Notice,
       2,
       QELMessage::Notice,
       k200.substr(0, 160)},
      {"all four, priority fails", allFour, "x marks", QELMessage::Info, 0, QELMessage::Info,
       "x marks"},
      {"all four, text fails", allFour, "nothing", QELMessage::Error, 0, QELMessage::Error,
       "nothing"},
      {"all four, both hold", allFour, "x marks", QELMessage::Error, 2, QELMessage::Debug,
       "rewritten"},
      {"anchored pattern, at start",
       {std::nullopt, std::nullopt, "^disk", nullptr},
       "disk full",
       QELMessage::Info,
       1,
       QELMessage::Info,
       "disk full"},
      {"anchored pattern, inside",
       {std::nullopt, std::nullopt, "^disk", nullptr},
       "the disk",
       QELMessage::Info,
       0,
       QELMessage::Info,
       "the disk"},
      // Only the text is searched, not the workstation, label or component around it.
      {"pattern on other fields",
       {std::nullopt, std::nullopt, "wt1|lab|comp", nullptr},
       "hello",
       QELMessage::Info,
       0,
       QELMessage::Info,
       "hello"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new filter because configure skips empty settings and would leave those of
    // the row before in force.
    MessageFilter filter;
    configure(filter, c.settings);
    Probe probe(c.text, c.priority);
    // The filter changes the message in place, so the two checks below read the same probe and
    // must come after this call.
    EXPECT_EQ(c.result, filter.filterMessage(probe.message));
    EXPECT_EQ(c.priorityAfter, probe.message.priority);
    EXPECT_EQ(c.textAfter, probe.message.message.asSTLString());
  }
}

// Runs three rounds of matching and non-matching texts through one filter. Matches follow
// rejections and the other way round, also across the rounds, so a result that depended on the
// message before would show up.
TEST(MessageFilterTest, FilterKeepsNoStateBetweenMessages) {
  MessageFilter filter;
  configure(filter, {std::nullopt, QELMessage::Warning, "cleaning up", nullptr});
  const struct {
    const char* text;
    int result;
  } stream[] = {{"cleaning up", 2}, {"idle", 0}, {"still cleaning up", 2}, {"Cleaning up", 0}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& s : stream) {
      // A new probe each time, since a match raises the priority of the message it is given.
      Probe probe(s.text, QELMessage::Info);
      EXPECT_EQ(s.result, filter.filterMessage(probe.message)) << s.text;
    }
  }
}

// A pattern that does not compile returns -2 and leaves the filter with no text criterion at all:
// neither the old "x" nor the bad pattern is applied.
TEST(MessageFilterTest, BadPatternDropsThePreviousExpression) {
  MessageFilter filter;
  ASSERT_EQ(0, filter.setInMessageExpression("x"));
  Probe without("no such letter", QELMessage::Info);
  EXPECT_EQ(0, filter.filterMessage(without.message));

  EXPECT_EQ(-2, filter.setInMessageExpression("("));
  // The text has no x, so it was rejected with 0 above; the same message now passes with 1.
  EXPECT_EQ(1, filter.filterMessage(without.message));
  Probe paren("(", QELMessage::Info);
  EXPECT_EQ(1, filter.filterMessage(paren.message));
}

// The failed pattern removes only the text criterion. Info is still stopped by the in-priority,
// and Error still passes and is raised to Critical.
TEST(MessageFilterTest, BadPatternLeavesTheOtherCriteria) {
  MessageFilter filter;
  ASSERT_EQ(0, filter.setInPriority(QELMessage::Error));
  ASSERT_EQ(0, filter.setOutPriority(QELMessage::Critical));
  EXPECT_EQ(-2, filter.setInMessageExpression("a{1"));
  Probe info("a", QELMessage::Info);
  Probe error("a", QELMessage::Error);
  EXPECT_EQ(0, filter.filterMessage(info.message));
  EXPECT_EQ(2, filter.filterMessage(error.message));
  EXPECT_EQ(QELMessage::Critical, error.message.priority);
}

// Calling a setter again overwrites its value; patterns do not add up. "y alone" contains no x, so
// it could not pass if both patterns were still required.
TEST(MessageFilterTest, SecondValueReplacesTheFirst) {
  MessageFilter filter;
  ASSERT_EQ(0, filter.setInMessageExpression("x"));
  ASSERT_EQ(0, filter.setInMessageExpression("y"));
  ASSERT_EQ(0, filter.setOutPriority(QELMessage::Alert));
  ASSERT_EQ(0, filter.setOutPriority(QELMessage::Notice));
  ASSERT_EQ(0, filter.setOutMessage("first"));
  ASSERT_EQ(0, filter.setOutMessage("second"));

  Probe onlyX("x alone", QELMessage::Info);
  EXPECT_EQ(0, filter.filterMessage(onlyX.message));
  // The rejected message keeps its text although an out-text is set.
  EXPECT_EQ("x alone", onlyX.message.message.asSTLString());

  Probe onlyY("y alone", QELMessage::Info);
  EXPECT_EQ(2, filter.filterMessage(onlyY.message));
  EXPECT_EQ(QELMessage::Notice, onlyY.message.priority);
  EXPECT_EQ("second", onlyY.message.message.asSTLString());
}

// The forwarding loop's pair: the first filter raises "cleaning up" messages, the second lets
// everything through unchanged.
TEST(MessageFilterTest, ForwardingPair) {
  MessageFilter cleaning;
  // With nothing set, this filter returns 1 for whatever it is given.
  MessageFilter pass;
  ASSERT_EQ(0, cleaning.setOutPriority(QELMessage::Warning));
  ASSERT_EQ(0, cleaning.setInMessageExpression("cleaning up"));
  Probe stalled("motor stalled", QELMessage::Error);
  Probe clean("cleaning up disk", QELMessage::Debug);
  EXPECT_EQ(0, cleaning.filterMessage(stalled.message));
  // The same message object goes to the second filter after the first rejected it. This works
  // because a rejection leaves the message as it was, so its priority is still Error.
  EXPECT_EQ(1, pass.filterMessage(stalled.message));
  EXPECT_EQ(QELMessage::Error, stalled.message.priority);
  EXPECT_EQ(2, cleaning.filterMessage(clean.message));
  EXPECT_EQ(QELMessage::Warning, clean.message.priority);
}

}  // namespace
