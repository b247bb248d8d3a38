// Keeps the last N records handed to it, as copies of their text from the identifier on: the
// records of -n in what cannot be read backwards (a pipe, standard input) or in the merge of
// several inputs.  The copies live in slots that are kept and reused, so that once N records
// went through, a record costs a copy and no allocation unless it is longer than the one it
// replaces.  Owns the copies; holds no more than N, and no slot before a record needs it.
//
//   RecordRing last(10);
//   while (...) last.add(record);
//   RecordLine kept;
//   for (size_t i = 0; i < last.size(); ++i) { last.get(i, kept); show(kept); }
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "records/recordLine.h"

class RecordRing {
 public:
  explicit RecordRing(unsigned long long capacity) : capacity(capacity) {}

  void add(const RecordLine& record);
  size_t size() const { return used; }
  // The i-th record kept, the oldest first, parsed again into record (its fields point into
  // the ring, valid until the next add() or clear()).
  void get(size_t i, RecordLine& record) const;
  // Forgets the records; the slots stay for the next ones.
  void clear();

 private:
  unsigned long long capacity;
  std::vector<std::string> slots;
  size_t used = 0;    // slots in use, from the front
  size_t oldest = 0;  // once all are in use: the slot of the oldest record, replaced next
};
