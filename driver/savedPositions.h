// Keeps where each module stands across a restart in the file TMS_STATE_FILE names: loads the
// standings before the modules are opened, writes them after every round that sent something
// (in place, offsets only, by StateFile::updateInPlace; whole and flushed at most once a
// second, by StateFile::saveIfDue) and at the stop.  Only forwarded positions are saved, so a
// restart skips no line, an orderly stop sends none twice, and a kill sends again at most the
// round in flight; held-back messages are not counted as sent.  Owns the state file and the
// standings it last built; its diagnostic lines go through the reporter.  Lives as long as the
// forwarding loop.
//
//   SavedPositions saved(getenv("TMS_STATE_FILE"));   // null or empty: inactive, does nothing
//   if (saved.inUseElsewhere()) return 1;              // another program keeps that file
//   modules.open(arguments, count, saved.loaded());
//   ... after each round: saved.afterRound(modules, round.sent);
//   ... at the stop: saved.atStop(modules);
#pragma once

#include <memory>
#include <vector>

#include "sources/moduleStanding.h"
#include "state/stateFile.h"

class ModuleSet;

class SavedPositions {
 public:
  // path may be null or empty: no positions are kept.  Loads the file at once; a missing or
  // bad one is said on standard error and leaves no standings (or the good ones).  A path
  // that is not the program's to write (see StateFile::writable) keeps no positions.
  explicit SavedPositions(const char* path);
  ~SavedPositions();
  SavedPositions(const SavedPositions&) = delete;
  SavedPositions& operator=(const SavedPositions&) = delete;

  bool active() const { return state != nullptr; }
  // Another running program keeps its positions in the file (said on standard error).
  bool inUseElsewhere() const { return inUse; }
  // The standings loaded at the start; none when no positions are kept.
  const std::vector<ModuleStanding>& loaded() const { return fromFile; }

  // Between rounds.  The standings are taken from the sources only after a round that sent
  // something; a quiet round compares two small vectors at most, without a system call.
  void afterRound(const ModuleSet& modules, bool sent);
  // At the stop: the standings now, written whether or not they moved.
  void atStop(const ModuleSet& modules);

 private:
  std::unique_ptr<StateFile> state;      // null when no positions are kept
  std::vector<ModuleStanding> fromFile;  // as loaded
  std::vector<ModuleStanding> now;       // as last taken from the sources
  bool inUse = false;
};
