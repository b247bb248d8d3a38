// Decides when the next round runs and which modules it visits: at once after a round that left
// work behind (every module), as soon as the kernel reports a change of a module's file (only
// the modules whose files changed), and at the latest one second after the last full round
// (every module: the safety net for what no event reports).  Owns the file change watch; the
// module set is the caller's and must outlive it, with its modules all added beforehand.  It
// tells the watch which files each source reads after every round.  Single thread; a signal ends
// a wait early, so that the caller can look at its flags.
//
//   Wakeup wakeup(modules);
//   while (!stop) { Round round = loop.runRound(modules); wakeup.waitForNextRound(round.drained); }
#pragma once

#include <vector>

#include "sources/messageSource.h"
#include "watch/fileChangeWatch.h"

class ModuleSet;

class Wakeup {
 public:
  static constexpr int FullRoundMilliseconds = 1000;

  // Watches the directory of every module (maxWatches: see FileChangeWatch).
  explicit Wakeup(ModuleSet& modules, int maxWatches = FileChangeWatch::NoLimit);
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // After a round: passes on the files the sources opened or left, then waits (when drained)
  // and marks in the module set the modules the next round visits.  A signal ends the wait with
  // no module due, except SIGHUP (signalFlags::takeLookRequest, taken here, also when it came
  // before the wait): then at once every module, each source told of a change, so that the
  // round looks at every file (cut? replaced?) as the ten-second check does.
  void waitForNextRound(bool drained);

  const FileChangeWatch& watch() const { return changes; }

 private:
  struct Followed {  // the files the watch was last told of, by source
    int count = 0;
    MessageSource::ReadFile files[MessageSource::MaxReadFiles];
  };

  // Tells the watch of the files the sources opened or left (every file each still reads);
  // returns how many sources moved to another file (listed in movedTo).
  int followOpenFiles();
  void fullRound(long now);
  void lookAtEveryFile();
  // Makes the marked modules due and tells their sources of the change; returns their number.
  int takeMarks();

  ModuleSet& modules;
  FileChangeWatch changes;
  std::vector<Followed> followed;
  std::vector<int> movedTo;
  long nextFullRound;  // monotonic milliseconds
};
