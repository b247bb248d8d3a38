// Counts the heap allocations of the benchmark program: the program replaces the global
// operator new, and every call made while counting is on adds one.  Single-threaded, as the
// benchmarks are; the count lives for the whole program.
#pragma once

namespace allocationCounter {

// Starts (or stops) adding calls of operator new to the count; off at program start.
void setCounting(bool on);
// The calls of operator new counted so far.
long count();

}  // namespace allocationCounter
