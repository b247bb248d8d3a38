// Rewrites the offsets and tails of the state file where they stand, for standings that differ
// from what the file holds only in those (their fields have a fixed width, see stateFormat.h):
// one pwrite and no flush.  Keeps a copy of the file's text, where each "file" line's offset
// field begins in it, and the standings the file holds, updates included.  The descriptor is
// the caller's, given at each update.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "support/moduleStanding.h"

class InPlaceUpdate {
 public:
  // The file holds text, which StateWriter wrote for entries, with the offset fields at fields.
  void holds(const std::vector<ModuleStanding>& entries, const std::string& text,
             const std::vector<size_t>& fields);
  // What the file holds is not known: nothing goes in place until holds() is told again.
  void forget();

  // Writes the offsets and tails of entries that moved into fd, from the first to the last of
  // them.  Returns 1 when it wrote, 0 when nothing differs or the file cannot take it in place
  // (another module, file, head or night, or what the file holds is not known), -1 when the
  // write failed, with its errno in error; the file is not known after that.  Without a
  // difference it only compares, without a system call.
  int update(int fd, const std::vector<ModuleStanding>& entries, int& error);

 private:
  bool known_ = false;                  // fileText_ is exactly what the file holds
  std::vector<ModuleStanding> inFile_;  // what the file holds, in-place updates included
  std::string fileText_;                // the text the file holds, when known_
  std::vector<size_t> fieldAt_;         // where in fileText_ each "file" line's offset begins
  std::string field_;                   // an offset and tail being formatted, kept for its capacity
};
