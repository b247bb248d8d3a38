// The daily log file source: construction, and the opening of a module at its current night's
// file, at a saved position or again after a failure; the files it reads and its positions.
// The following itself is in sourceFollowing.cpp, the making of messages in lineMessage.cpp.
#include "sources/teskMsgSrc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sources/modulePath.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

TeskMessageSource::TeskMessageSource() = default;

TeskMessageSource::TeskMessageSource(const char* path, TimeStamp* timeSource)
    : timeSource(timeSource) {
  openSource(path);
}

TeskMessageSource::~TeskMessageSource() { closeLogFile(); }

TimeStamp* TeskMessageSource::getTimeMember() {
  if (timeSource != nullptr) return timeSource;
  currentTime = TimeStamp();
  return &currentTime;
}

void TeskMessageSource::getFormattedDate(QelCString& out, TimeStamp& stamp) {
  out = stamp.asString("%Y-%m-%d");
}

TimeStamp TeskMessageSource::nightStamp() { return modulePath::nightOf(*getTimeMember()); }

TimeStamp TeskMessageSource::nightNumbered(long night) {
  TimeStamp stamp = nightStamp();
  stamp.mjd += static_cast<double>(night - modulePath::nightNumber(stamp));
  return stamp;
}

int TeskMessageSource::openSource(const char* path) {
  if (path == nullptr) return NoInput;
  if (strcmp(basePath, path) != 0) forgetLeftFiles();  // another module: its files go
  basePath = path;
  closeSource();
  waitingKnown = false;
  return openCurrentNight(atEnd);
}

int TeskMessageSource::retryOpenSource() {
  closeSource();
  opener.retrying();
  retrying = true;
  const int result = lastOpenFailed ? openWaiting() : openCurrentNight(atEnd);
  retrying = false;
  return result;
}

int TeskMessageSource::openFromStanding(const char* path, const ModuleStanding& kept) {
  if (path == nullptr) return NoInput;
  closeSource();
  basePath = path;
  forgetLeftFiles();  // what was kept replaces whatever was known before
  waitingKnown = false;
  if (kept.files.empty()) {
    if (kept.waitingNight < 0) return openCurrentNight(atEnd);
    waitingNight = kept.waitingNight;
    waitingKnown = true;
    return openWaiting();
  }
  // The kept files count as files left: opening a daily file finds its entry by identity and
  // reads on from the kept offset while its content check holds.
  long followedNight = -1;
  for (size_t i = kept.files.size(); i-- > 0;) {
    const KeptFile& file = kept.files[i];
    TimeStamp night;
    if (!modulePath::nightOfDailyFile(basePath, file.path.c_str(), night)) continue;
    LeftFile& entry = leftEntryFor(file.position.file);
    entry.night = modulePath::nightNumber(night);
    entry.file = file.position.file;
    entry.offset = static_cast<long>(file.position.offset);
    entry.check = file.check;
    if (i == 0) followedNight = entry.night;
  }
  int result;
  if (followedNight < 0) {
    result = openCurrentNight(atBeginning);  // not a file of this module: all of tonight's is new
  } else if (followedNight > modulePath::nightNumber(nightStamp())) {
    // A clock set back since the stop does not take the source back before the kept night.
    result = openResuming(modulePath::dailyFile(basePath, nightNumbered(followedNight)),
                          nightNumbered(followedNight), atBeginning);
  } else {
    waitingNight = followedNight;
    waitingKnown = true;
    result = openWaiting();
  }
  // The file still read for a minute: only when it is still the same file, read on.
  if (current != nullptr && kept.files.size() > 1) {
    const KeptFile& other = kept.files[1];
    TimeStamp night;
    if (modulePath::nightOfDailyFile(basePath, other.path.c_str(), night)) {
      FollowedFile* file = opener.open(other.path.c_str(), night);
      if (file != nullptr && !current->sameFileAs(*file) && resumeLeft(*file)) {
        reporter().line(Reporter::Out, "opening: ", other.path.c_str());
        ++counters().filesOpened;
        retire(file, QelCString(other.path.c_str()));
      } else {
        delete file;
      }
    }
  }
  return result;
}

void TeskMessageSource::standing(ModuleStanding& out) {
  const size_t count = (current != nullptr ? 1 : 0) + (retiring != nullptr ? 1 : 0);
  if (out.files.size() < count) out.files.resize(count);
  if (current != nullptr) fill(out.files[0], currentName, *current);
  if (retiring != nullptr) fill(out.files[count - 1], retiringName, *retiring);
  out.files.resize(count);
  if (current != nullptr || basePath.length() == 0) {
    out.waitingNight = -1;
  } else {
    out.waitingNight = waitingKnown ? waitingNight : modulePath::nightNumber(nightStamp());
  }
}

void TeskMessageSource::fill(KeptFile& kept, const QelCString& name, FollowedFile& file) {
  kept.path.assign(name.data(), name.length());
  kept.position.file = FileIdentity();
  file.identity(kept.position.file);
  kept.position.offset = file.forwardedOffset();
  file.contentCheck(kept.check);
}

QelCString TeskMessageSource::forwardedFileName() const {
  if (!forwarded.known()) return QelCString();
  return modulePath::dailyFile(basePath, forwardedNight);
}

int TeskMessageSource::closeSource() { return closeLogFile(); }

int TeskMessageSource::openCurrentNight(StartAt start) {
  const TimeStamp night = nightStamp();
  const int result = openResuming(modulePath::dailyFile(basePath, night), night, start);
  if (current == nullptr) {
    waitingNight = modulePath::nightNumber(night);
    waitingKnown = true;
  }
  return result;
}

// One open attempt a retry in the steady state (waiting on the clock's night); after the clock
// jumped ahead, or at a start long after the night waited for, one look per night passed over
// (however many), once: the source then waits on the clock's night.
int TeskMessageSource::openWaiting() {
  const TimeStamp tonight = nightStamp();
  const long last = modulePath::nightNumber(tonight);
  if (!waitingKnown || waitingNight > last) waitingNight = last;
  waitingKnown = true;
  for (long n = waitingNight; n <= last; ++n) {
    const TimeStamp night = nightNumbered(n);
    const QelCString name = modulePath::dailyFile(basePath, night);
    if (n < last && !QelFile::Exists(name, R_OK)) {
      if (errno != ENOENT) opener.refusedAccess(name, errno);  // passed over: said why
      continue;
    }
    const int result = openResuming(name, night, atBeginning);
    if (current != nullptr) return result;
  }
  waitingNight = last;
  lastOpenFailed = true;
  return NoInput;
}

int TeskMessageSource::openResuming(const char* name, const TimeStamp& night, StartAt start) {
  const int result = openLogFile(name, night, start);
  if (current != nullptr && start == atBeginning && resumeLeft(*current)) {
    lastPolled = forwarded = positionIn(*current, current->completeOffset());
    return 0;
  }
  return result;
}

bool TeskMessageSource::resumeLeft(FollowedFile& file) {
  FileIdentity identity;
  if (!file.identity(identity)) return false;
  for (LeftFile& entry : leftFiles) {
    if (entry.night < 0 || entry.file != identity) continue;
    entry.night = -1;  // taken
    struct stat info;
    if (fstat(fileno(file.stream().GetStream()), &info) != 0 || info.st_size < entry.offset ||
        !file.holds(entry.check, entry.offset) || !file.moveTo(entry.offset)) {
      return false;  // not what was left: a new file on the old inode, or cut since
    }
    file.markForwarded();
    return true;
  }
  return false;
}

void TeskMessageSource::remember(FollowedFile& file) {
  FileIdentity identity;
  if (!file.identity(identity)) return;
  LeftFile& entry = leftEntryFor(identity);
  entry.night = file.nightNumber();
  entry.file = identity;
  entry.offset = file.completeOffset();
  file.contentCheck(entry.check, false);
}

// The entry of that file when it has one, or else the oldest entry, taken over.
TeskMessageSource::LeftFile& TeskMessageSource::leftEntryFor(const FileIdentity& identity) {
  for (LeftFile& entry : leftFiles) {
    if (entry.night >= 0 && entry.file == identity) return entry;
  }
  LeftFile& oldest = leftFiles[nextLeft];
  nextLeft = (nextLeft + 1) % FilesRemembered;
  return oldest;
}

void TeskMessageSource::forgetLeftFiles() {
  for (LeftFile& entry : leftFiles) entry.night = -1;
  walked = FruitlessWalk();  // of the module's files too
}

int TeskMessageSource::openLogFile(const char* path, const TimeStamp& date, StartAt start,
                                   long offset) {
  reporter().line(retrying ? Reporter::OutDebug : Reporter::Out, "opening: ", path);
  FollowedFile* opened = opener.open(path, date);
  if (opened == nullptr) {
    lastOpenFailed = true;
    return NoInput;
  }
  closeLogFile();
  current = opened;
  currentName = path;
  quietCheck.take(coarseMonotonicSeconds());
  ++counters().filesOpened;
  lastOpenFailed = false;
  contentDue = false;
  int result = 0;
  if (start == atEnd) {
    result = positionAtEndOfMessages();
  } else if (start == atOffset) {
    // Behind the last complete line instead when the file has since been cut shorter.
    if (!current->stream().SeekToEnd()) {
      result = NoNewline;
    } else if (current->stream().CurOffset() < offset) {
      result = rewindToStartOfCurrentMessage();
    } else {
      result = current->moveTo(offset) ? 0 : NoNewline;
    }
  }
  current->markForwarded();
  lastPolled = forwarded = positionIn(*current, current->completeOffset());
  lastPolledNight = forwardedNight = date;
  return result;
}

FilePosition TeskMessageSource::positionIn(const FollowedFile& file, long offset) {
  FilePosition position;
  if (file.identity(position.file)) position.offset = offset;
  return position;
}

FilePosition TeskMessageSource::readPosition() {
  if (current == nullptr) return FilePosition();
  return positionIn(*current, current->readOffset());
}

int TeskMessageSource::closeLogFile() {
  if (current != nullptr) remember(*current);
  delete current;
  current = nullptr;
  closeRetiring();
  return 0;
}

bool TeskMessageSource::isValid() { return current != nullptr; }

bool TeskMessageSource::fileNow(const char*& path, int64_t& position, int64_t& size) {
  if (current == nullptr) return false;
  path = currentName;
  position = current->readOffset();
  struct stat info;
  size = fstat(fileno(current->stream().GetStream()), &info) == 0 ? int64_t(info.st_size) : 0;
  return true;
}

int TeskMessageSource::positionAtEndOfMessages() {
  if (!isValid()) return NoInput;
  if (!current->stream().SeekToEnd()) return NoNewline;
  return rewindToStartOfCurrentMessage();
}

int TeskMessageSource::rewindToStartOfCurrentMessage() {
  if (!isValid()) return NotOpen;
  return current->rewindToLineStart();
}
