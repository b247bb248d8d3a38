// Readings of the monotonic clock, the time base of every rate gate and wait in the program: it
// never steps, so that a change of the wall clock neither silences nor floods a report, nor
// stretches or skips a wait.  Both are read through the vDSO, without a system call.
#pragma once

#include <stdint.h>
#include <time.h>

// Milliseconds on CLOCK_MONOTONIC.
inline int64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whole seconds on CLOCK_MONOTONIC_COARSE: cheaper still, for checks that count in seconds.
inline int64_t coarseMonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t(now.tv_sec);
}
