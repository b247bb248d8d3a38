// The daily log file source: construction, and the opening of a module at its current night's
// file, at a saved position or again after a failure; the files it reads and its positions.
// The following itself is in sourceFollowing.cpp, the making of messages in lineMessage.cpp.
#include "sources/teskMsgSrc.h"

#include <sys/stat.h>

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

int TeskMessageSource::openSource(const char* path) {
  if (path == nullptr) return NoInput;
  if (strcmp(basePath, path) != 0) {  // another module: what was known of the old one goes
    nightKnown = false;
    left = FilePosition();
  }
  catchingUp = false;
  basePath = path;
  closeSource();
  return openCurrentNight(1);
}

int TeskMessageSource::retryOpenSource() {
  const int positionAtEnd = lastOpenFailed ? 0 : 1;
  closeSource();
  return openCurrentNight(positionAtEnd);
}

int TeskMessageSource::openFromSaved(const char* path, const char* savedFile,
                                     const FilePosition& saved) {
  if (path == nullptr) return NoInput;
  closeSource();
  basePath = path;
  left = FilePosition();  // the saved position replaces whatever was known before
  const TimeStamp night = nightStamp();
  TimeStamp savedNight;
  struct stat info;
  if (savedFile != nullptr && modulePath::nightOfDailyFile(basePath, savedFile, savedNight) &&
      stat(savedFile, &info) == 0 && FileIdentity::of(info) == saved.file && saved.known() &&
      info.st_size >= saved.offset) {
    // A clock set back since the stop does not take the source back before the saved night.
    const bool earlier = modulePath::nightNumber(savedNight) < modulePath::nightNumber(night);
    latestNight = earlier ? night : savedNight;
    nightKnown = true;
    catchingUp = earlier;
    return openLogFile(savedFile, savedNight, atOffset, saved.offset);
  }
  nightKnown = false;
  catchingUp = false;
  return openCurrentNight(0);
}

QelCString TeskMessageSource::forwardedFileName() const {
  if (!forwarded.known()) return QelCString();
  return modulePath::dailyFile(basePath, forwardedNight);
}

int TeskMessageSource::closeSource() { return closeLogFile(); }

// A clock stepped back (by hand, by NTP, by a restored virtual machine) must not take the
// source back to a night it has left: it would send that night's file again.
int TeskMessageSource::openCurrentNight(int positionAtEnd) {
  TimeStamp night = nightStamp();
  if (nightKnown && modulePath::nightNumber(night) < modulePath::nightNumber(latestNight)) night = latestNight;
  latestNight = night;
  nightKnown = true;
  const QelCString name = modulePath::dailyFile(basePath, night);
  // A file followed before is read on behind its last line handed out, not from its start.
  struct stat info;
  if (positionAtEnd == 0 && left.known() && stat(name, &info) == 0 &&
      FileIdentity::of(info) == left.file) {
    return openLogFile(name, night, atOffset, left.offset);
  }
  return openLogFile(name, night, positionAtEnd);
}

int TeskMessageSource::openLogFile(const char* path, const TimeStamp& date, StartAt start,
                                   long offset) {
  reporter().line(Reporter::Out, "opening: ", path);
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
  left = FilePosition();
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
  if (current != nullptr) left = positionIn(*current, current->completeOffset());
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
