// Writes where each module stands as the text of the state file's current version (see
// stateFormat.h).  Keeps the text and where its fields are, each valid until the next write,
// and their capacity for the next one.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "support/moduleStanding.h"

class StateWriter {
 public:
  // The text of entries, valid until the next write.  Files whose offset is not known (negative)
  // are left out.
  const std::string& write(const std::vector<ModuleStanding>& entries);
  // Where in the text each "file" line's offset field begins, in order.
  const std::vector<size_t>& fields() const { return fields_; }

 private:
  std::string text_;
  std::vector<size_t> fields_;
};
