// The nights of one module's daily files: the clock's night, the file of each night, and the
// walks from a night to a later one, a night at a time, that find the files the module wrote
// while it was not followed.  Remembers the night a source without a file waits for, and the
// nights a walk found without a file, so that the next walk does not look at them again.  Opens
// files through the opener it is given; the caller owns what it opens.  The clock and the opener
// must outlive it.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelFile.h"
#include "sources/moduleFileOpener.h"
#include "sources/sourceClock.h"
#include "time/TimeStamp.h"

class NightWalk {
 public:
  NightWalk(SourceClock& clock, ModuleFileOpener& opener) : clock(clock), opener(opener) {}

  // The module's base path, e.g. '/logs/ccd'.  Another module's: the nights walked go.
  const QelCString& basePath() const { return base; }
  void setBasePath(const char* path);
  // What walks found is no longer true (another start, the files kept by a run before).
  void forgetWalks() { walked = FruitlessWalk(); }

  // The clock's night, and its number (as modulePath::nightNumber counts).
  TimeStamp tonight();
  long tonightNumber();
  // The night of the given number, at the time of day of now.
  TimeStamp night(long number);
  // The daily file of a night: '/logs/ccd' at 2005-07-22 -> '/logs/ccd.2005-07-22'.
  QelCString fileOf(const TimeStamp& night) const;
  // The night of a path when it is one of the module's daily files.
  bool nightOfFile(const char* path, TimeStamp& night) const;

  // The night whose file a source without a file waits for: the given one, or the clock's
  // whichever that is then.
  void waitFor(long night) {
    waitingNight = night;
    waitingKnown = true;
  }
  void waitForTheClock() { waitingKnown = false; }
  long waitedNight() { return waitingKnown ? waitingNight : tonightNumber(); }

  // Offers open(name, night) the file of each night from the one waited for up to the clock's,
  // until open returns true: an earlier night's only when its file is there (one access(2);
  // one there that may not be read is passed over, and why is said), the clock's always.
  // False when none was taken: then the source waits for the clock's night.
  template <typename Open>
  bool openWaited(Open&& open);
  // The file of the first night after the night of followed up to `last` (the clock's) that is
  // there, open ("opening: " said).  Null when there is none yet, when it cannot be opened (the
  // walk is tried again), or when its name leads to followed itself, which then counts as that
  // night's file and is read on.
  FollowedFile* openNextAfter(FollowedFile& followed, long last);

 private:
  // The first night after `on` up to `last` whose file is there: its stamp and file name.
  bool nextFileAfter(long on, long last, TimeStamp& night, QelCString& name);

  SourceClock& clock;
  ModuleFileOpener& opener;
  QelCString base;
  long waitingNight = -1;     // see waitFor
  bool waitingKnown = false;  // false: the clock's night
  // The nights after `after` up to `upTo` had no file when the walk from the file of night
  // `after` looked; the walk from that file goes on behind them.  -1: none.
  struct FruitlessWalk {
    long after = -1;
    long upTo = -1;
  };
  FruitlessWalk walked;
};

// One open attempt in the steady state (waiting on the clock's night); after the clock jumped
// ahead, or at a start long after the night waited for, one look per night passed over (however
// many), once: the source then waits on the clock's night.
template <typename Open>
bool NightWalk::openWaited(Open&& open) {
  const long last = tonightNumber();
  if (!waitingKnown || waitingNight > last) waitingNight = last;
  waitingKnown = true;
  for (long n = waitingNight; n <= last; ++n) {
    const TimeStamp stamp = night(n);
    const QelCString name = fileOf(stamp);
    if (n < last && !QelFile::Exists(name, R_OK)) {
      if (errno != ENOENT) opener.refusedAccess(name, errno);  // passed over: said why
      continue;
    }
    if (open(name, stamp)) return true;
  }
  waitingNight = last;
  return false;
}
