// Bounded waiting, for tests and benchmarks on a shared, noisy machine: a condition is asked
// again every step until it holds or the time is up, and nothing ever asserts on how long that
// took.  Monotonic seconds for the figures that are measured.
#pragma once

#include <time.h>

#include <cerrno>

namespace testSupport {

inline double nowSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline void sleepSeconds(double seconds) {
  timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Calls done() until it gives true, for at most timeoutSeconds; returns its last answer.
template <typename Done>
bool waitFor(Done done, double timeoutSeconds = 60, long stepMillis = 50) {
  const double end = nowSeconds() + timeoutSeconds;
  while (nowSeconds() < end) {
    if (done()) return true;
    sleepSeconds(static_cast<double>(stepMillis) / 1000);
  }
  return done();
}

}  // namespace testSupport
