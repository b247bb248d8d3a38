// The daily log file source: construction, and the opening of a module at its current night's
// file, at a saved position or again after a failure; the files it reads and its positions.
// The following itself is in sourceFollowing.cpp, the making of messages in lineMessage.cpp.
#include "sources/teskMsgSrc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sources/modulePath.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

TeskMessageSource::TeskMessageSource() = default;

TeskMessageSource::TeskMessageSource(const char* path, TimeStamp* timeSource,
                                     OpenModuleFiles* openFiles, int descriptorCeiling)
    : clock(timeSource), opener(openFiles, descriptorCeiling) {
  openSource(path);
}

TeskMessageSource::~TeskMessageSource() { closeLogFile(); }

void TeskMessageSource::getFormattedDate(QelCString& out, TimeStamp& stamp) {
  out = stamp.asString("%Y-%m-%d");
}

int TeskMessageSource::openSource(const char* path) {
  if (path == nullptr) return NoInput;
  if (strcmp(nights.basePath(), path) != 0) left.forgetAll();  // another module: its files go
  nights.setBasePath(path);
  closeSource();
  nights.waitForTheClock();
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
  nights.setBasePath(path);
  left.forgetAll();  // what was kept replaces whatever was known before
  nights.forgetWalks();
  nights.waitForTheClock();
  if (kept.files.empty()) {
    if (kept.waitingNight < 0) return openCurrentNight(atEnd);
    nights.waitFor(kept.waitingNight);
    return openWaiting();
  }
  // The kept files count as files left: opening a daily file finds its entry by identity and
  // reads on from the kept offset while its content check holds.
  long followedNight = -1;
  for (size_t i = kept.files.size(); i-- > 0;) {
    const KeptFile& file = kept.files[i];
    TimeStamp night;
    if (!nights.nightOfFile(file.path.c_str(), night)) continue;
    left.keep(modulePath::nightNumber(night), file.position, file.check);
    if (i == 0) followedNight = modulePath::nightNumber(night);
  }
  int result;
  if (followedNight < 0) {
    result = openCurrentNight(atBeginning);  // not a file of this module: all of tonight's is new
  } else if (followedNight > nights.tonightNumber()) {
    // A clock set back since the stop does not take the source back before the kept night.
    const TimeStamp night = nights.night(followedNight);
    result = openResuming(nights.fileOf(night), night, atBeginning);
  } else {
    nights.waitFor(followedNight);
    result = openWaiting();
  }
  // The file still read for a minute: only when it is still the same file, read on.
  if (current != nullptr && kept.files.size() > 1) {
    const KeptFile& other = kept.files[1];
    TimeStamp night;
    if (nights.nightOfFile(other.path.c_str(), night)) {
      FollowedFile* file = opener.open(other.path.c_str(), night);
      if (file != nullptr && !current->sameFileAs(*file) && left.resume(*file)) {
        reporter().line(Reporter::Out, "opening: ", other.path.c_str());
        ++counters().filesOpened;
        left.retire(file, QelCString(other.path.c_str()), getTimeMember()->mjd);
      } else {
        delete file;
      }
    }
  }
  return result;
}

void TeskMessageSource::standing(ModuleStanding& out) {
  FollowedFile* const retiring = left.retiring();
  const size_t count = (current != nullptr ? 1 : 0) + (retiring != nullptr ? 1 : 0);
  if (out.files.size() < count) out.files.resize(count);
  if (current != nullptr) fill(out.files[0], currentName, *current);
  if (retiring != nullptr) fill(out.files[count - 1], left.retiringName(), *retiring);
  out.files.resize(count);
  out.waitingNight = current != nullptr || nights.basePath().length() == 0 ? -1 : nights.waitedNight();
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
  return nights.fileOf(forwardedNight);
}

int TeskMessageSource::closeSource() { return closeLogFile(); }

QELMessage* TeskMessageSource::stringToMessage(const char* line) {
  if (line == nullptr || current == nullptr) return nullptr;
  return LineMessages::ofLine(line, line + strcspn(line, "\n"), current->night());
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
    result = openResuming(name, night, atBeginning);
    return current != nullptr;
  };
  if (nights.openWaited(open)) return result;
  lastOpenFailed = true;
  return NoInput;
}

int TeskMessageSource::openResuming(const char* name, const TimeStamp& night, StartAt start) {
  const int result = openLogFile(name, night, start);
  if (current != nullptr && start == atBeginning && left.resume(*current)) {
    lastPolled = forwarded = positionIn(*current, current->completeOffset());
    return 0;
  }
  return result;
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
  check.opened();
  ++counters().filesOpened;
  lastOpenFailed = false;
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
  if (current != nullptr) left.remember(*current);
  delete current;
  current = nullptr;
  left.closeRetiring();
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
