// The daily log file source following its files: the polls, the look at a quiet file (cut or
// replaced), the switch to the next night's file and the retiring of the old one.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sources/modulePath.h"
#include "sources/teskMsgSrc.h"
#include "support/monotonicClock.h"
#include "support/reporter.h"

// A quiet file may mean that the module has moved on to a later night's file.  The nights are
// walked one at a time up to the clock's, however far that is: each night's file is read to its
// end before the next one is opened, a night without a file is passed over, so that a clock that
// jumped ahead (or a module stopped for a season) skips no file.  A night without a file costs
// one look (access(2)), once: the nights found without one are remembered, and the next quiet
// poll walks on behind them, so that in the steady state a quiet poll after noon looks once at
// the clock's night until its file appears; none before noon.  A file that is there and may not
// be read is passed over as well, and why is said (once): the module writes where it is not
// followed.  It is looked at again at every quiet poll, as are the nights after it.
int TeskMessageSource::switchNightIfQuiet(int readResult) {
  const long last = modulePath::nightNumber(nightStamp());
  const long on = current->nightNumber();
  if (last == on) return readResult;
  if (last < on) {
    stepBack(last);
    return readResult;
  }
  long n = on + 1;
  if (walked.after == on && walked.upTo >= n) n = walked.upTo < last ? walked.upTo + 1 : last;
  for (bool nothingYet = true; n <= last; ++n) {
    const TimeStamp night = nightNumbered(n);
    const QelCString name = modulePath::dailyFile(basePath, night);
    if (!QelFile::Exists(name, R_OK)) {
      if (errno != ENOENT) {
        opener.refusedAccess(name, errno);
        nothingYet = false;
      } else if (nothingYet && n < last) {
        walked = {on, n};  // a night that is over gets no file later
      }
      continue;
    }
    reporter().line(Reporter::Out, "opening: ", name.data());
    FollowedFile* next = opener.open(name, night);
    if (next == nullptr) return 0;  // the old file stays; the switch is tried again
    if (current->sameFileAs(*next)) {
      // Both names lead to the file already followed: read on in it, for the new night.
      delete next;
      current->moveToNight(night);
      currentName = name;
      return 0;
    }
    followInstead(next, name);
    resumeLeft(*current);
    return 0;
  }
  return 0;
}

// Costs nothing while no file of that night was left.  The file followed until now is read on
// for a minute, as after a switch: the clock may move on again.
void TeskMessageSource::stepBack(long night) {
  bool left = false;
  for (const LeftFile& entry : leftFiles) left = left || entry.night == night;
  if (!left) return;
  const TimeStamp stamp = nightNumbered(night);
  const QelCString name = modulePath::dailyFile(basePath, stamp);
  reporter().line(Reporter::Out, "opening: ", name.data());
  FollowedFile* earlier = opener.open(name, stamp);
  if (earlier == nullptr) return;
  if (current->sameFileAs(*earlier) || !resumeLeft(*earlier)) {
    // Not the file left there (then its entry is gone): the source stays where it is.
    for (LeftFile& entry : leftFiles) {
      if (entry.night == night) entry.night = -1;
    }
    delete earlier;
    return;
  }
  followInstead(earlier, name);
}

int TeskMessageSource::followedDescriptor() {
  return current != nullptr ? fileno(current->stream().GetStream()) : -1;
}

int TeskMessageSource::filesRead(ReadFile* files) {
  int count = 0;
  for (FollowedFile* file : {current, retiring}) {
    if (file == nullptr) continue;
    files[count].descriptor = fileno(file->stream().GetStream());
    if (!file->identity(files[count].file)) files[count].file = FileIdentity();
    ++count;
  }
  return count;
}

// A reported change that the file's growth explains needs no look at once: a module writing
// steadily would otherwise cost two system calls a line.  A file cut or replaced is quiet at
// the first poll after the report (its read finds nothing), unless the module writes past the
// old end at once, which no look could tell either.  When the file grew, the look waits for the
// next poll that finds it quiet from the start (the next visit: at the latest the next round of
// the second), so that a file written to the end and then replaced is not left for 10 s.
bool TeskMessageSource::quietCheckDue() {
  if (quietCheck.due(coarseMonotonicSeconds())) return true;
  if (!changeSeen) return false;
  if (!readSinceChange) return true;
  readSinceChange = false;
  return false;
}

// Two system calls: fstat of the open file (shorter than what was read: the module started it
// anew) and stat of its path (another file there: deleted and created again, or renamed over);
// and when the file was written since the last look, two preads of its first line and of the
// bytes before the position (not what was read: cut and written again).
// A path that names nothing leaves the open file followed: the module may still write through
// its descriptor, and the new file is looked for at the next check.  A later night's file is
// the night switch's business, not a replacement.
bool TeskMessageSource::checkQuietFile() {
  changeSeen = false;
  quietCheck.take(coarseMonotonicSeconds());
  struct stat info;
  if (fstat(followedDescriptor(), &info) == 0 &&
      (info.st_size < current->readOffset() ||
       (current->writtenSinceLastLook(info) && !current->stillHoldsWhatWasRead(true)))) {
    restartCurrent();
    return true;
  }
  FileIdentity followed;
  if (!current->identity(followed) || stat(currentName, &info) != 0) return false;
  if (FileIdentity::of(info) == followed) return false;
  if (modulePath::nightNumber(nightStamp()) > current->nightNumber()) return false;
  reporter().line(Reporter::Out, "opening: ", currentName.data());
  FollowedFile* next = opener.open(currentName, current->night());
  if (next == nullptr) return false;  // tried again at the next check
  // Its writer may go on writing the old file until it opens the new one.
  followInstead(next, currentName);
  ++counters().replacements;
  lastPolled = positionIn(*current, 0);
  lastPolledNight = current->night();
  return true;
}

void TeskMessageSource::restartCurrent() {
  reporter().line(Reporter::Out, "truncated: ", currentName.data());
  ++counters().truncations;
  current->startAnew();
  lastPolled = positionIn(*current, 0);
  lastPolledNight = current->night();
}

void TeskMessageSource::followInstead(FollowedFile* next, const QelCString& name) {
  retire(current, currentName);
  current = next;
  currentName = name;
  contentDue = false;
  ++counters().filesOpened;
}

// The module may still finish lines in the old file after its new one has appeared: the old
// file is read on, before the new one, for RetiringSeconds.
void TeskMessageSource::retire(FollowedFile* old, const QelCString& name) {
  closeRetiring();
  retiring = old;
  retiringName = name;
  retiredAt = getTimeMember()->mjd;
}

// Measured on now, and over at once when now moves back, so that a clock stepped back cannot
// keep the old file open.
bool TeskMessageSource::retiringIsOver() {
  const double seconds = (getTimeMember()->mjd - retiredAt) * 86400.0;
  return seconds < 0 || seconds > RetiringSeconds - 0.001;
}

void TeskMessageSource::closeRetiring() {
  if (retiring != nullptr) remember(*retiring);
  delete retiring;
  retiring = nullptr;
}

template <typename Deliver>
int TeskMessageSource::poll(Deliver&& deliver) {
  lastPollBytes = 0;
  if (retiring != nullptr) {
    FollowedFile& old = *retiring;
    const auto fromOld = [&deliver, &old](const char* text, int length) {
      deliver(old, text, length);
    };
    const int result = old.poll(fromOld);
    if (countPoll(old)) return result;
    if (retiringIsOver()) {
      // A line its writer left unfinished in the old file will not be finished any more.
      const int last = old.handOutUnfinishedLine(fromOld);
      if (last > 0) notePolled(old);
      closeRetiring();
      if (last > 0) return last;
    }
  }
  if (!isValid()) return NoInput;
  // A reported change may be the file cut and written past the position again before this
  // look: the bytes before the position tell (one pread a report, none in a quiet round).
  if (contentDue) {
    contentDue = false;
    if (!current->stillHoldsWhatWasRead(false)) restartCurrent();
  }
  int result = pollCurrent(deliver);
  if (lastPollBytes > 0) return result;
  // A quiet file: the moment to look whether the module has started it anew, replaced it or
  // moved on to the next night's file.  A file cut or replaced is read again at once; the next
  // night's file, by the next poll.
  if (quietCheckDue() && checkQuietFile()) {
    result = pollCurrent(deliver);
    if (lastPollBytes > 0) return result;
  }
  return switchNightIfQuiet(result);
}

template <typename Deliver>
int TeskMessageSource::pollCurrent(Deliver& deliver) {
  FollowedFile& file = *current;
  const int result =
      file.poll([&deliver, &file](const char* text, int length) { deliver(file, text, length); });
  if (countPoll(file)) readSinceChange = true;
  return result;
}

bool TeskMessageSource::countPoll(FollowedFile& file) {
  lastPollBytes = file.bytesReadByLastPoll();
  counters().bytesRead += static_cast<uint64_t>(lastPollBytes);
  counters().linesCut += static_cast<uint64_t>(file.linesCutByLastPoll());
  if (lastPollBytes <= 0) return false;
  notePolled(file);
  return true;
}

void TeskMessageSource::notePolled(const FollowedFile& file) {
  lastPolled = positionIn(file, file.completeOffset());
  lastPolledNight = file.night();
}

int TeskMessageSource::readNewMessages(QelCString& out) {
  ModuleCounters& count = counters();
  return poll([&out, &count](FollowedFile&, const char* text, int length) {
    out = QelCString(text, static_cast<unsigned>(length));
    const char* const end = text + length;
    for (const char* line = text; line < end; ++count.linesRead) {
      const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
      line = newline != nullptr ? newline + 1 : end;
    }
  });
}

// The lines are parsed where they lie in the poll buffer.  A poll whose text holds no log line
// (a stack trace, binary garbage) returns 0 but reports the bytes it read, so that a draining
// caller goes on to the lines behind it.
int TeskMessageSource::readNewMessages(QelTValOrderedVector<QELMessage*>& out) {
  int count = 0;
  poll([this, &out, &count](FollowedFile& file, const char* text, int length) {
    const char* const end = text + length;
    int lines = 0, parsed = 0;
    for (const char* line = text; line < end; ++lines) {
      const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
      const char* lineEnd = newline != nullptr ? newline : end;
      QELMessage* message = parseLine(line, lineEnd, file);
      if (message != nullptr) {
        out.append(message);
        ++parsed;
      } else {
        droppedLines().lineDropped(line, static_cast<size_t>(lineEnd - line));
      }
      line = lineEnd + 1;
    }
    ModuleCounters& counted = counters();
    counted.linesRead += static_cast<uint64_t>(lines);
    counted.linesDropped += static_cast<uint64_t>(lines - parsed);
    count += parsed;
  });
  return count;
}

