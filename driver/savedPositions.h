// Keeps where the modules stand across a restart in the file TMS_STATE_FILE names: loads it
// before the modules are opened, saves it between rounds once a round has sent something (at
// most once a second, by StateFile::saveIfDue) and at the stop.  Only forwarded offsets are
// saved, so a restart skips no line, and after an orderly stop sends none twice; held-back
// messages are not counted as sent.  The state file holds one file per module: the followed
// one, without its content check.  Owns the state file and the
// entries it last built; its diagnostic lines go through the reporter.  Lives as long as the
// forwarding loop.
//
//   SavedPositions saved(getenv("TMS_STATE_FILE"));   // null or empty: inactive, does nothing
//   modules.open(arguments, count, saved.loaded());
//   ... after each round: saved.afterRound(modules, round.sent);
//   ... at the stop: saved.atStop(modules);
#pragma once

#include <memory>
#include <vector>

#include "state/stateFile.h"
#include "support/moduleStanding.h"

class ModuleSet;

class SavedPositions {
 public:
  // path may be null or empty: no positions are kept.  Loads the file at once; a missing or
  // bad one is said on standard error and leaves no entries (or the good ones).
  explicit SavedPositions(const char* path);
  ~SavedPositions();
  SavedPositions(const SavedPositions&) = delete;
  SavedPositions& operator=(const SavedPositions&) = delete;

  bool active() const { return state != nullptr; }
  // The entries loaded at the start; none when no positions are kept.
  const std::vector<ModuleStanding>& loaded() const { return fromFile; }

  // Between rounds.  The entries are taken from the sources only after a round that sent
  // something; a quiet round compares two small vectors at most, without a system call.
  void afterRound(const ModuleSet& modules, bool sent);
  // At the stop: the positions now, written whether or not they moved.
  void atStop(const ModuleSet& modules);

 private:
  // The entries of the state file for now: the followed file of each module.
  const std::vector<SavedPosition>& asEntries();

  std::unique_ptr<StateFile> state;     // null when no positions are kept
  std::vector<ModuleStanding> fromFile;  // as loaded
  std::vector<ModuleStanding> now;       // as last taken from the sources
  std::vector<SavedPosition> entries;    // now, as the state file holds it
};
