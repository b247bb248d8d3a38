#include "driver/wakeup.h"

#include "driver/moduleSet.h"
#include "driver/signalFlags.h"
#include "sources/messageSource.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

Wakeup::Wakeup(ModuleSet& modules, int maxWatches)
    : modules(modules),
      changes(maxWatches, reporterStream(Reporter::Warn)),
      followed(static_cast<size_t>(modules.size())),
      movedTo(static_cast<size_t>(modules.size())),
      nextFullRound(monotonicMilliseconds() + FullRoundMilliseconds) {
  for (int i = 0; i < modules.size(); ++i) changes.watchModule(i, modules.argument(i));
  followOpenFiles();
}

// No system call unless a source's files changed.  The identities tell a new file that got an
// old one's descriptor number.
int Wakeup::followOpenFiles() {
  int moved = 0;
  MessageSource::ReadFile now[MessageSource::MaxReadFiles];
  int fds[MessageSource::MaxReadFiles];
  for (int i = 0; i < modules.size(); ++i) {
    const int count = modules.source(i)->filesRead(now);
    Followed& known = followed[static_cast<size_t>(i)];
    bool same = count == known.count;
    for (int k = 0; k < count && same; ++k)
      same = now[k].descriptor == known.files[k].descriptor && now[k].file == known.files[k].file;
    if (same) continue;
    // The followed file is another one: a file the source has not read yet.
    const bool movedOn =
        count > 0 && (known.count == 0 || now[0].descriptor != known.files[0].descriptor ||
                      now[0].file != known.files[0].file);
    known.count = count;
    for (int k = 0; k < count; ++k) {
      known.files[k] = now[k];
      fds[k] = now[k].descriptor;
    }
    changes.watchOpenFiles(static_cast<unsigned>(i), fds, count);
    if (movedOn) movedTo[static_cast<size_t>(moved++)] = i;
  }
  return moved;
}

void Wakeup::waitForNextRound(bool drained) {
  const int moved = followOpenFiles();
  if (signalFlags::takeLookRequest()) {
    lookAtEveryFile();
    return;
  }
  const long now = monotonicMilliseconds();
  if (moved > 0 && drained && now < nextFullRound) {
    // A source that moved to another file (the next night's, one that appeared) has not read
    // it yet, nor what was written before its watch was placed: at once, not at the next change
    // or full round.
    modules.setAllDue(false);
    for (int k = 0; k < moved; ++k) modules.setDue(movedTo[k], true);
    changes.readChanges();
    takeMarks();
    return;
  }
  if (!drained) {
    // A backlog: every module again at once, as before changes were watched.
    modules.setAllDue(true);
    changes.readChanges();
    takeMarks();
    if (now >= nextFullRound) fullRound(now);
    return;
  }
  if (now >= nextFullRound) {
    fullRound(now);
    return;
  }
  const int result = changes.waitUpTo(static_cast<int>(nextFullRound - now));
  if (result > 0) {
    modules.setAllDue(false);
    takeMarks();
  } else if (result == 0) {
    fullRound(monotonicMilliseconds());
  } else if (signalFlags::takeLookRequest()) {
    lookAtEveryFile();
  } else {
    modules.setAllDue(false);  // a signal: the caller looks at its flags first
  }
}

void Wakeup::lookAtEveryFile() {
  changes.readChanges();
  for (int i = 0; i < modules.size(); ++i) {
    changes.takeMark(i);
    modules.source(i)->changeReported();
  }
  modules.setAllDue(true);
}

void Wakeup::fullRound(long now) {
  nextFullRound = now + FullRoundMilliseconds;
  changes.rewatchMissing();
  modules.setAllDue(true);
  takeMarks();
}

int Wakeup::takeMarks() {
  int taken = 0;
  if (changes.markedCount() == 0) return 0;
  for (int i = 0; i < modules.size(); ++i) {
    if (!changes.takeMark(i)) continue;
    modules.setDue(i, true);
    modules.source(i)->changeReported();
    ++taken;
  }
  return taken;
}
