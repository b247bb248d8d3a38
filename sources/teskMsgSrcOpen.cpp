// The daily log file source, opening a module: at its current night's file, where a run before
// left it, or again after a failure; and giving its files up.
#include <cstring>

#include "sources/modulePath.h"
#include "sources/teskMsgSrc.h"
#include "support/reporter.h"

TeskMessageSource::TeskMessageSource(const char* path, TimeStamp* timeSource,
                                     OpenModuleFiles* openFiles, int descriptorCeiling)
    : clock(timeSource), opener(openFiles, descriptorCeiling) {
  openSource(path);
}

TeskMessageSource::~TeskMessageSource() { closeLogFile(); }

int TeskMessageSource::openSource(const char* path) {
  if (path == nullptr) return NoInput;
  if (strcmp(nights.basePath(), path) != 0) left.forgetAll();  // another module: its files go
  nights.setBasePath(path);
  closeSource();
  nights.waitForTheClock();
  return openCurrentNight(AtEnd);
}

int TeskMessageSource::retryOpenSource() {
  closeSource();
  opener.retrying();
  retrying = true;
  const int result = lastOpenFailed ? openWaiting() : openCurrentNight(AtEnd);
  retrying = false;
  return result;
}

int TeskMessageSource::openFromStanding(const char* path, const ModuleStanding& kept) {
  if (path == nullptr) return NoInput;
  closeSource();
  nights.setBasePath(path);
  nights.forgetWalks();
  left.forgetAll();  // what was kept replaces whatever was known before
  nights.waitForTheClock();
  if (kept.files.empty()) {
    if (kept.waitingNight < 0) return openCurrentNight(AtEnd);
    nights.waitFor(kept.waitingNight);
    return openWaiting();
  }
  // The kept files count as files left: opening a daily file finds its entry by identity and
  // reads on from the kept offset while its content check holds.
  const long followedNight = left.keep(kept.files);
  int result;
  if (followedNight < 0) {
    result = openCurrentNight(AtBeginning);  // not a file of this module: all of tonight's is new
  } else if (followedNight > nights.tonightNumber()) {
    // A clock set back since the stop does not take the source back before the kept night.
    const TimeStamp night = nights.night(followedNight);
    result = openResuming(nights.fileOf(night), night, AtBeginning);
  } else {
    nights.waitFor(followedNight);
    result = openWaiting();
  }
  // The file still read for a minute at the stop: read on, when it is still the same file.
  if (current != nullptr && kept.files.size() > 1 &&
      left.resumeRetiring(kept.files[1].path.c_str(), *current, clock.now()->mjd)) {
    ++counters().filesOpened;
  }
  return result;
}

int TeskMessageSource::openCurrentNight(StartAt start) {
  const TimeStamp night = nights.tonight();
  const int result = openResuming(nights.fileOf(night), night, start);
  if (current == nullptr) nights.waitFor(modulePath::nightNumber(night));
  return result;
}

int TeskMessageSource::openWaiting() {
  int result = NoInput;
  const auto open = [this, &result](const QelCString& name, const TimeStamp& night) {
    result = openResuming(name, night, AtBeginning);
    return current != nullptr;
  };
  if (nights.openWaited(open)) return result;
  lastOpenFailed = true;
  return NoInput;
}

int TeskMessageSource::openResuming(const char* name, const TimeStamp& night, StartAt start) {
  const int result = openLogFile(name, night, start);
  if (current != nullptr && start == AtBeginning && left.resume(*current)) {
    positions.opened(*current);
    return 0;
  }
  return result;
}

int TeskMessageSource::openLogFile(const char* path, const TimeStamp& date, StartAt start,
                                   long offset) {
  opener.sayOpening(path, retrying ? Reporter::OutDebug : Reporter::Out);
  FollowedFile* opened = opener.open(path, date);
  if (opened == nullptr) {
    lastOpenFailed = true;
    return NoInput;
  }
  closeLogFile();
  current = opened;
  check.opened();
  ++counters().filesOpened;
  lastOpenFailed = false;
  int result = 0;
  if (start == AtEnd) result = current->moveToEnd();
  if (start == AtOffset) result = current->moveToAtMost(offset);
  current->markForwarded();
  positions.opened(*current);
  return result;
}

int TeskMessageSource::closeLogFile() {
  if (current != nullptr) left.remember(*current);
  delete current;
  current = nullptr;
  left.closeRetiring();
  return 0;
}
