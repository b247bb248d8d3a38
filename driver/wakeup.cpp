#include "driver/wakeup.h"

#include "driver/moduleSet.h"
#include "driver/signalFlags.h"
#include "sources/messageSource.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

Wakeup::Wakeup(ModuleSet& modules, int maxWatches)
    : modules(modules),
      changes(maxWatches, reporterStream(Reporter::Err)),
      followed(static_cast<size_t>(modules.size())),
      movedTo(static_cast<size_t>(modules.size())),
      nextFullRound(monotonicMilliseconds() + FullRoundMilliseconds) {
  for (int i = 0; i < modules.size(); ++i) changes.watchModule(i, modules.argument(i));
  followOpenFiles();
}

// No system call unless a source moved to another file.  The device and inode tell a new file
// that got the old one's descriptor number.
int Wakeup::followOpenFiles() {
  int moved = 0;
  for (int i = 0; i < modules.size(); ++i) {
    MessageSource* source = modules.source(i);
    const int fd = source->followedDescriptor();
    const FilePosition position = source->readPosition();
    Followed& known = followed[i];
    if (fd == known.fd && position.file == known.file) continue;
    known.fd = fd;
    known.file = position.file;
    if (fd < 0) {
      changes.forgetOpenFile(i);
    } else {
      changes.watchOpenFile(i, fd, source->followedPath());
      movedTo[moved++] = i;
    }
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
    // it yet: at once, not at the next change or full round.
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
