// Counts the heap allocations of a test or benchmark program: linking this in replaces the
// global operator new, and every call made while counting is on (from the start) adds one.
// A program measures an operation by the difference of count() around it.  Single-threaded;
// the count lives for the whole program.
#pragma once

namespace allocationCounter {

// Stops (or restarts) adding calls of operator new to the count, e.g. around set-up work.
void setCounting(bool on);
// The calls of operator new counted so far.
long count();

}  // namespace allocationCounter
