// The share of one source in one round of a polling loop.  A source whose poll read anything
// is polled again at once, so that a backlog drains as fast as it can be passed on, until a
// poll brings nothing or the visit has taken MaxBytesPerVisit; then the loop moves on, so that
// one flooding module cannot starve the others.  A plain value: one per source and round.
//
//   SourceVisit visit;
//   do { poll(); ... } while (visit.pollAgain(n));   // n: bytes the poll read
//   if (visit.reachedLimit()) ...                    // more may wait: skip the sleep
#pragma once

class SourceVisit {
 public:
  static constexpr long MaxBytesPerVisit = 1L << 20;

  // Counts what one poll read (0 or less: nothing); true when the source is to be polled again
  // at once.
  bool pollAgain(long bytesRead) {
    if (bytesRead <= 0) return false;
    taken += bytesRead;
    return taken < MaxBytesPerVisit;
  }

  // The visit stopped at its limit rather than on an empty poll: the source may hold more.
  bool reachedLimit() const { return taken >= MaxBytesPerVisit; }

 private:
  long taken = 0;  // bytes read in this visit so far
};
