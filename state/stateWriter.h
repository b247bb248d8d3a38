// Writes where each module stands as the text of the state file's current version (see
// stateFormat.h), into buffers the caller owns and reuses for their capacity.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "sources/moduleStanding.h"

struct StateWriter {
  // Replaces text with the text of entries, and fields with where in it each "file" line's
  // offset field begins, in order.  Files whose offset is not known (negative) are left out.
  static void write(const std::vector<ModuleStanding>& entries, std::string& text,
                    std::vector<size_t>& fields);
};
