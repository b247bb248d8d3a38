#include "driver/savedPositions.h"

#include "driver/moduleSet.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

SavedPositions::SavedPositions(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  state.reset(new StateFile(path, reporterStream(Reporter::Err)));
  state->load(fromFile);
  now = fromFile;
}

SavedPositions::~SavedPositions() = default;

void SavedPositions::afterRound(const ModuleSet& modules, bool sent) {
  if (!active()) return;
  if (sent) modules.positions(now, fromFile);
  // Also after a quiet round: a move that came within a second of the last save is written
  // once that second is over.
  state->saveIfDue(now, monotonicMilliseconds());
}

void SavedPositions::atStop(const ModuleSet& modules) {
  if (!active()) return;
  modules.positions(now, fromFile);
  state->save(now);
}
