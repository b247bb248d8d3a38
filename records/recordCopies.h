// Tells a record that another input already gave from one seen for the first time, so that
// the files of two central hosts that both received every record read as one: of a record
// that several inputs hold, the merge shows as many as the input that holds it most often
// (once when each host has it once; twice when a resend put it twice into one file).  A record
// is known by its text as received (identifier, time stamp, priority, workstation, label,
// component and text) through a 64-bit hash, and kept at least while its time is within
// WindowSeconds of the latest record time seen (of at most MostRecords records, past which
// the window narrows): a copy that comes later than that may be shown again.  Owns its table;
// single thread.
//
//   RecordCopies copies(2);
//   if (!copies.isCopy(record, input)) show(record);
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "records/recordLine.h"

class RecordCopies {
 public:
  static const int64_t WindowSeconds = 300;
  static const size_t MostRecords = 1 << 20;

  explicit RecordCopies(size_t inputs);

  // Books the record as given by `input` (0 .. inputs - 1); true when the other inputs had
  // already given it as often as this one now has.
  bool isCopy(const RecordLine& record, size_t input);

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: free
    int64_t seconds = 0;
    uint32_t shown = 0;  // how often the merge showed the record
  };

  static uint64_t hashOf(const RecordLine& record);
  size_t find(uint64_t hash) const;  // the slot of hash, or the free slot where it goes
  // Keeps the records within `window` seconds of the latest, in a table of `capacity` slots.
  void rebuild(size_t capacity, int64_t window);
  void makeRoom();

  size_t inputs_;
  std::vector<Slot> slots_;      // open addressing, linear probing; a power of two long
  std::vector<uint32_t> given_;  // slot * inputs_ + input: how often that input gave it
  size_t used_ = 0;
  int64_t latest_ = INT64_MIN;
};
