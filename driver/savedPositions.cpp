#include "driver/savedPositions.h"

#include "driver/moduleSet.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

SavedPositions::SavedPositions(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  state.reset(new StateFile(path, reporterStream(Reporter::Warn), reporterStream(Reporter::Note)));
  inUse = state->load(fromFile) == StateFile::InUse;
  if (!state->writable()) {
    state.reset();  // not ours: never written, and nothing loaded from it
    fromFile.clear();
    return;
  }
  now = fromFile;
}

SavedPositions::~SavedPositions() = default;

void SavedPositions::afterRound(const ModuleSet& modules, bool sent) {
  if (!active()) return;
  if (sent) modules.standings(now);
  // Also after a quiet round: a move that came within a second of the last save is flushed
  // once that second is over.
  state->saveIfDue(now, monotonicMilliseconds());
  // What a round sent is in the file before the next round reads more: a kill sends again at
  // most the round in flight.
  if (sent) state->updateInPlace(now);
}

void SavedPositions::atStop(const ModuleSet& modules) {
  if (!active()) return;
  modules.standings(now);
  state->save(now);
}
