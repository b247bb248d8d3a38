#include "driver/savedPositions.h"

#include "driver/moduleSet.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

SavedPositions::SavedPositions(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  state.reset(new StateFile(path, reporterStream(Reporter::Err)));
  std::vector<SavedPosition> loadedEntries;
  state->load(loadedEntries);
  // An entry without a content check: its file is trusted by device, inode and length.
  for (const SavedPosition& entry : loadedEntries) {
    ModuleStanding standing;
    standing.module = entry.module;
    standing.files.emplace_back();
    standing.files.back().path = entry.file;
    standing.files.back().position = entry.position();
    fromFile.push_back(standing);
  }
  now = fromFile;
  entries = loadedEntries;
}

SavedPositions::~SavedPositions() = default;

const std::vector<SavedPosition>& SavedPositions::asEntries() {
  size_t count = 0;
  for (const ModuleStanding& standing : now) {
    if (standing.files.empty()) continue;
    if (count == entries.size()) entries.emplace_back();
    SavedPosition& entry = entries[count++];
    const KeptFile& followed = standing.files.front();
    entry.module = standing.module;
    entry.file = followed.path;
    entry.identity = followed.position.file;
    entry.offset = static_cast<uint64_t>(followed.position.offset);
  }
  entries.resize(count);
  return entries;
}

void SavedPositions::afterRound(const ModuleSet& modules, bool sent) {
  if (!active()) return;
  if (sent) modules.standings(now);
  // Also after a quiet round: a move that came within a second of the last save is written
  // once that second is over.
  state->saveIfDue(sent ? asEntries() : entries, monotonicMilliseconds());
}

void SavedPositions::atStop(const ModuleSet& modules) {
  if (!active()) return;
  modules.standings(now);
  state->save(asEntries());
}
