// Now, for a source: the time stamp a caller set (a test, a replay at a chosen time), which stays
// the caller's and must outlive the clock, or else a fresh reading of the system clock at every
// call, kept in the clock itself and valid until the next call.
#pragma once

#include "time/TimeStamp.h"

class SourceClock {
 public:
  explicit SourceClock(TimeStamp* timeSource = nullptr) : timeSource(timeSource) {}

  TimeStamp* now() {
    if (timeSource != nullptr) return timeSource;
    currentTime = TimeStamp();
    return &currentTime;
  }
  void setTimeSource(TimeStamp* newTimeSource) { timeSource = newTimeSource; }

 private:
  TimeStamp* timeSource;  // not owned: now, when set
  TimeStamp currentTime;  // the last reading of the clock
};
