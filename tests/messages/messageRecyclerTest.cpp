// The recycler hands out messages that must be indistinguishable from new ones, whatever the
// spare held before, and takes them back without growing past its limit.  This binary counts
// every operator new.
#include <gtest/gtest.h>

#include <string>

#include "messages/messageRecycler.h"
#include "messages/qelMessage.h"
#include "tests/messages/messageDefaultsFixture.h"
#include "tests/support/allocationCounter.h"
#include "time/TimeStamp.h"

namespace {

class MessageRecyclerTest : public MessageDefaultsFixture {
 protected:
  // Every field, the stamp's text buffer aside, and the formatted line.
  static void expectSameMessage(const QELMessage& made, const QELMessage& fresh) {
    EXPECT_EQ(made.priority, fresh.priority);
    EXPECT_EQ(made.timeStamp->mjd, fresh.timeStamp->mjd);
    EXPECT_EQ(made.timeStamp->status, fresh.timeStamp->status);
    EXPECT_EQ(made.message.asSTLString(), fresh.message.asSTLString());
    EXPECT_EQ(made.label.asSTLString(), fresh.label.asSTLString());
    EXPECT_EQ(made.component.asSTLString(), fresh.component.asSTLString());
    EXPECT_EQ(made.workstation.asSTLString(), fresh.workstation.asSTLString());
    EXPECT_EQ(made.formatMessage('|').asSTLString(), fresh.formatMessage('|').asSTLString());
  }

  MessageRecycler recycler;
};

// A spare that held something else in every field comes back as the new message would be.
TEST_F(MessageRecyclerTest, RecycledMessageEqualsANewOne) {
  const TimeStamp before(TimeStamp(22, 7, 2005), 13, 0, 0);
  const TimeStamp stamp(TimeStamp(23, 7, 2005), 3, 4, 5);
  const std::string texts[] = {"",
                               "short",
                               std::string(15, 'x'),
                               std::string(16, 'y'),
                               std::string(160, 'z'),
                               std::string(2000, 'w')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    QELMessage* old = new QELMessage(std::string(300, 'o').c_str(), &before, QELMessage::Heartbeat,
                                     "label", "component", "workstation");
    old->timeStamp->status = 1;
    recycler.giveBack(old);
    QELMessage::defaultWorkstation = "a workstation name longer than its limit";
    QELMessage::defaultComponent = "ccd";
    QELMessage::defaultLabel = "";

    QELMessage* made = recycler.make(text.c_str(), stamp, QELMessage::Warning);
    EXPECT_EQ(made, old);  // the spare, not a new one
    const QELMessage fresh(text.c_str(), &stamp, QELMessage::Warning, nullptr, nullptr, nullptr);
    expectSameMessage(*made, fresh);
    delete made;
  }
}

TEST_F(MessageRecyclerTest, WithoutSparesMakesNewMessages) {
  const TimeStamp stamp(TimeStamp(22, 7, 2005), 12, 0, 1);
  QELMessage* made = recycler.make("text", stamp, QELMessage::Info);
  const QELMessage fresh("text", &stamp, QELMessage::Info, nullptr, nullptr, nullptr);
  expectSameMessage(*made, fresh);
  EXPECT_EQ(recycler.spareCount(), 0u);
  delete made;
}

// Once the spares are there, a round of making and giving back costs the heap nothing, even
// for texts longer than a string holds without the heap.
TEST_F(MessageRecyclerTest, SteadyRoundsAllocateNothing) {
  const TimeStamp stamp(TimeStamp(22, 7, 2005), 12, 0, 1);
  const std::string text(160, 'a');
  QELMessage* round[100];
  long cost = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const long before = allocationCounter::count();
    for (QELMessage*& message : round)
      message = recycler.make(text.c_str(), stamp, QELMessage::Info);
    for (QELMessage* message : round) recycler.giveBack(message);
    cost = allocationCounter::count() - before;
  }
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(recycler.spareCount(), 100u);
}

TEST_F(MessageRecyclerTest, KeepsAtMostMaxSpares) {
  const TimeStamp stamp(TimeStamp(22, 7, 2005), 12, 0, 1);
  for (unsigned i = 0; i < MessageRecycler::MaxSpares + 5; ++i) {
    recycler.giveBack(new QELMessage("text", &stamp, QELMessage::Info, nullptr, nullptr, nullptr));
  }
  recycler.giveBack(nullptr);
  EXPECT_EQ(recycler.spareCount(), MessageRecycler::MaxSpares);
}

}  // namespace
