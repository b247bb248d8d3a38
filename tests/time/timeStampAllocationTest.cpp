// Every forwarded message formats its time stamp with asString, and the file source reads the
// text getters each cycle: neither may set up streams or allocate per call beyond the string
// handed back.  This binary counts every operator new.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "tests/support/allocationCounter.h"
#include "time/TimeStamp.h"

namespace {

const TimeStamp stamp(TimeStamp(22, 7, 2005), 12, 34, 56);

// The allocations made by one asString call and the string it returns, after a first call
// has set up whatever is kept between calls.
long costOfAsString(const char* pattern) {
  stamp.asString(pattern);
  const long before = allocationCounter::count();
  {
    QelCString text = stamp.asString(pattern);
    EXPECT_LT(0u, text.length());
  }
  return allocationCounter::count() - before;
}

TEST(TimeStampAllocation, AsStringAllocatesAtMostTheReturnedString) {
  // '22/07/2005 12:34:56' is longer than a short-string buffer: one allocation, its own.
  EXPECT_GE(1, costOfAsString("%d/%m/%Y %H:%M:%S"));
  // '2005-07-22' fits one.
  EXPECT_EQ(0, costOfAsString("%Y-%m-%d"));
}

TEST(TimeStampAllocation, TextGettersAllocateNothing) {
  char seen[4][32];
  const char* (TimeStamp::*getters[4])() const = {&TimeStamp::getTimeStamp, &TimeStamp::getDate,
                                                  &TimeStamp::getNight, &TimeStamp::getTime};
  const long before = allocationCounter::count();
  for (int i = 0; i < 4; ++i) std::snprintf(seen[i], sizeof seen[i], "%s", (stamp.*getters[i])());
  const long cost = allocationCounter::count() - before;
  EXPECT_EQ(0, cost);
  EXPECT_STREQ("2005-07-22T12:34:56.000", seen[0]);
  EXPECT_STREQ("2005-07-22", seen[1]);
  EXPECT_STREQ("2005-07-22", seen[2]);
  EXPECT_STREQ("12:34:56.000", seen[3]);
}

}  // namespace
