#include "sources/nightWalk.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "sources/modulePath.h"

void NightWalk::setBasePath(const char* path) {
  if (strcmp(base, path) != 0) forgetWalks();
  base = path;
}

TimeStamp NightWalk::tonight() { return modulePath::nightOf(*clock.now()); }

long NightWalk::tonightNumber() { return modulePath::nightNumber(tonight()); }

TimeStamp NightWalk::night(long number) {
  TimeStamp stamp = tonight();
  stamp.mjd += static_cast<double>(number - modulePath::nightNumber(stamp));
  return stamp;
}

QelCString NightWalk::fileOf(const TimeStamp& night) const {
  return modulePath::dailyFile(base, night);
}

bool NightWalk::nightOfFile(const char* path, TimeStamp& night) const {
  return modulePath::nightOfDailyFile(base, path, night);
}

// The nights are walked one at a time up to the clock's, however far that is, so that a clock
// that jumped ahead (or a module stopped for a season) skips no file.  A night without a file
// costs one look (access(2)), once: the nights found without one are remembered, and the next
// walk from the same night goes on behind them, so that in the steady state a walk after noon
// looks once at the clock's night until its file appears.  A file that is there and may not be
// read is passed over as well, and why is said (once): the module writes where it is not
// followed.  It is looked at again at every walk, as are the nights after it.
bool NightWalk::nextFileAfter(long on, long last, TimeStamp& night, QelCString& name) {
  long n = on + 1;
  if (walked.after == on && walked.upTo >= n) n = walked.upTo < last ? walked.upTo + 1 : last;
  for (bool nothingYet = true; n <= last; ++n) {
    night = this->night(n);
    name = fileOf(night);
    if (QelFile::Exists(name, R_OK)) return true;
    if (errno != ENOENT) {
      opener.refusedAccess(name, errno);
      nothingYet = false;
    } else if (nothingYet && n < last) {
      walked = {on, n};  // a night that is over gets no file later
    }
  }
  return false;
}

FollowedFile* NightWalk::openNextAfter(FollowedFile& followed, long last) {
  TimeStamp night;
  QelCString name;
  if (!nextFileAfter(followed.nightNumber(), last, night, name)) return nullptr;
  opener.sayOpening(name.data(), Reporter::Out);
  FollowedFile* next = opener.open(name, night);
  if (next != nullptr && followed.sameFileAs(*next)) {
    delete next;
    followed.moveToNight(night, name);
    return nullptr;
  }
  return next;
}
