// "At most once per interval": the rate gate of every report that must not flood (the word on
// dropped lines, the metrics file, the service manager's status and keep-alive, the reporter's
// word on its own lost lines, the state file's save) and of the source's look at a quiet file.
// A plain value; times are in the caller's unit (milliseconds or seconds of a monotonic clock),
// the interval in the same.
//
//   OncePerInterval gate(60 * 1000);
//   if (gate.takeIfDue(monotonicMilliseconds())) say();   // the first one goes at once
#pragma once

#include <stdint.h>

class OncePerInterval {
 public:
  explicit OncePerInterval(int64_t interval) : interval_(interval) {}

  // Nothing taken yet, or the last take was interval or more before now.
  bool due(int64_t now) const { return !taken_ || now - last_ >= interval_; }
  // When due: counts now as taken and returns true; else false.
  bool takeIfDue(int64_t now) {
    if (!due(now)) return false;
    take(now);
    return true;
  }
  // Counts now as taken, due or not: the next one comes interval after it.
  void take(int64_t now) {
    taken_ = true;
    last_ = now;
  }

  void setInterval(int64_t interval) { interval_ = interval; }

 private:
  int64_t interval_;
  bool taken_ = false;  // a take happened, at last_
  int64_t last_ = 0;
};
