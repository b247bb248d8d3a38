// One module as the reports see it between two rounds, and the totals of all modules: the
// common input of the status lines, the metrics file and the service manager's status.  A
// ModuleSnapshot adds the gauges read between rounds to the source's counters and only points
// at texts its maker owns: it is valid while those sources live unchanged.
#pragma once

#include <stdint.h>

#include <vector>

#include "sources/moduleCounters.h"

struct ModuleSnapshot {
  const char* module = "";     // the module's name, never null
  const char* file = nullptr;  // the file followed now; null while the module has none open
  int64_t position = 0;        // bytes of file read so far (0 while file is null)
  int64_t size = 0;            // file's size at the last look (0 while file is null)
  // While file is null: the module's file is there (or cannot be told) and cannot be opened,
  // rather than missing (see MessageSource::cannotOpenFile).
  bool unreadable = false;
  ModuleCounters counters;

  // Bytes written to the file and not yet read; never negative (a truncation not yet noticed
  // shows as no backlog rather than a negative one).
  int64_t backlog() const { return size > position ? size - position : 0; }
};

// All modules together.
struct ModuleTotals {
  int modules = 0;  // modules given
  int missing = 0;     // modules with no file open now, because it is missing
  int unreadable = 0;  // modules with no file open now, because it cannot be opened
  ModuleCounters counters;
};

inline ModuleTotals totalOf(const std::vector<ModuleSnapshot>& modules) {
  ModuleTotals totals;
  for (const ModuleSnapshot& module : modules) {
    totals.modules++;
    if (module.file == nullptr) (module.unreadable ? totals.unreadable : totals.missing)++;
    totals.counters.add(module.counters);
  }
  return totals;
}
