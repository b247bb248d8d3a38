// Every forwarded message formats its time stamp with asString, and the file source reads the
// text getters each cycle: neither may set up streams or allocate per call beyond the string
// handed back.  This binary counts every operator new.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "time/TimeStamp.h"

namespace {
long allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const TimeStamp stamp(TimeStamp(22, 7, 2005), 12, 34, 56);

// The allocations made by one asString call and the string it returns, after a first call
// has set up whatever is kept between calls.
long costOfAsString(const char* pattern) {
  stamp.asString(pattern);
  const long before = allocations;
  {
    QelCString text = stamp.asString(pattern);
    EXPECT_LT(0u, text.length());
  }
  return allocations - before;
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
  const long before = allocations;
  for (int i = 0; i < 4; ++i) std::snprintf(seen[i], sizeof seen[i], "%s", (stamp.*getters[i])());
  const long cost = allocations - before;
  EXPECT_EQ(0, cost);
  EXPECT_STREQ("2005-07-22T12:34:56.000", seen[0]);
  EXPECT_STREQ("2005-07-22", seen[1]);
  EXPECT_STREQ("2005-07-22", seen[2]);
  EXPECT_STREQ("12:34:56.000", seen[3]);
}

}  // namespace
