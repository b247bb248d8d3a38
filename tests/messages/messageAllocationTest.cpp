// Building and formatting a message is done once per forwarded line: it must cost a few heap
// allocations, however long the line the module wrote.  This binary counts every operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "messages/qelMessage.h"
#include "tests/messages/messageDefaultsFixture.h"
#include "tests/support/allocationCounter.h"
#include "time/TimeStamp.h"

namespace {

// The allocations made by build-format-delete of one message whose text is text.
long costOfOneMessage(const char* text, const TimeStamp& stamp) {
  long before = allocationCounter::count();
  QELMessage* m = new QELMessage(text, &stamp, QELMessage::Error, nullptr, nullptr, nullptr);
  QelCString line = m->formatMessage(' ');
  delete m;
  long cost = allocationCounter::count() - before;
  EXPECT_LT(0u, line.length());
  return cost;
}

class MessageAllocationTest : public MessageDefaultsFixture {
 protected:
  void SetUp() override {
    QELMessage::defaultWorkstation = "lab-host-01";
    QELMessage::defaultComponent = "motor";
    QELMessage::defaultLabel = "motor";
  }
  TimeStamp stamp{TimeStamp(22, 7, 2005), 12, 0, 1};
};

TEST_F(MessageAllocationTest, BuildAndFormatCostAHandful) {
  const std::string ordinary = "motor stalled while the belt was moving at full speed";
  const std::string huge(64 * 1024, 'h');
  long ordinaryCost = costOfOneMessage(ordinary.c_str(), stamp);
  long hugeCost = costOfOneMessage(huge.c_str(), stamp);
  // The record, its stamp, its text and the line.
  EXPECT_LE(ordinaryCost, 5) << ordinaryCost;
  // An over-long text is cut before it is copied: no copy of the whole line is made.
  EXPECT_EQ(ordinaryCost, hugeCost);
}

TEST_F(MessageAllocationTest, PriorityWordsAllocateNothing) {
  const char* words[] = {"Error", "WARNING", "heartbeat", "no such word", ""};
  long before = allocationCounter::count();
  int sum = 0;
  for (const char* w : words) sum += QELMessage::stringToPriority(w);
  EXPECT_EQ(before, allocationCounter::count());
  EXPECT_EQ(3 + 4 + 8 + 9 + 9, sum);
}

}  // namespace
