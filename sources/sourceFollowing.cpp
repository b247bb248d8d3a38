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

// A quiet file may mean that the module has moved on to a later night's file: each night's file
// is read to its end before the next one is opened (see NightWalk::nextFileAfter); none is
// looked for before noon.
int TeskMessageSource::switchNightIfQuiet(int readResult) {
  const long last = nights.tonightNumber();
  const long on = current->nightNumber();
  if (last == on) return readResult;
  if (last < on) {
    stepBack(last);
    return readResult;
  }
  TimeStamp night;
  QelCString name;
  if (!nights.nextFileAfter(on, last, night, name)) return 0;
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
  left.resume(*current);
  return 0;
}

// Costs nothing while no file of that night was left.  The file followed until now is read on
// for a minute, as after a switch: the clock may move on again.
void TeskMessageSource::stepBack(long night) {
  if (!left.leftOn(night)) return;
  const TimeStamp stamp = nights.night(night);
  const QelCString name = nights.fileOf(stamp);
  reporter().line(Reporter::Out, "opening: ", name.data());
  FollowedFile* earlier = opener.open(name, stamp);
  if (earlier == nullptr) return;
  if (current->sameFileAs(*earlier) || !left.resume(*earlier)) {
    // Not the file left there (then its entry is gone): the source stays where it is.
    left.forgetNight(night);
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
  for (FollowedFile* file : {current, left.retiring()}) {
    if (file == nullptr) continue;
    files[count].descriptor = fileno(file->stream().GetStream());
    if (!file->identity(files[count].file)) files[count].file = FileIdentity();
    ++count;
  }
  return count;
}

// A file cut or written again is read again from its start at once; a file replaced under its
// name is followed instead, and the old one read for a while: its writer may go on writing it
// until it opens the new one.  A later night's file is the night switch's business, not a
// replacement.
bool TeskMessageSource::checkQuietFile() {
  const QuietFileCheck::Finding found = check.look(*current, currentName);
  if (found == QuietFileCheck::StartedAnew) {
    restartCurrent();
    return true;
  }
  if (found == QuietFileCheck::Unchanged || nights.tonightNumber() > current->nightNumber()) {
    return false;
  }
  reporter().line(Reporter::Out, "opening: ", currentName.data());
  FollowedFile* next = opener.open(currentName, current->night());
  if (next == nullptr) return false;  // tried again at the next check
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

// The module may still finish lines in the old file after its new one has appeared: the old
// file is read on, before the new one, for a while.
void TeskMessageSource::followInstead(FollowedFile* next, const QelCString& name) {
  left.retire(current, currentName, getTimeMember()->mjd);
  current = next;
  currentName = name;
  check.followsAnother();
  ++counters().filesOpened;
}

template <typename Deliver>
int TeskMessageSource::poll(Deliver&& deliver) {
  lastPollBytes = 0;
  if (left.retiring() != nullptr) {
    FollowedFile& old = *left.retiring();
    const auto fromOld = [&deliver, &old](const char* text, int length) {
      deliver(old, text, length);
    };
    const int result = old.poll(fromOld);
    if (countPoll(old)) return result;
    if (left.retiringIsOver(getTimeMember()->mjd)) {
      // A line its writer left unfinished in the old file will not be finished any more.
      const int last = old.handOutUnfinishedLine(fromOld);
      if (last > 0) notePolled(old);
      left.closeRetiring();
      if (last > 0) return last;
    }
  }
  if (!isValid()) return NoInput;
  // A reported change may be the file cut and written past the position again before this
  // look: the bytes before the position tell (one pread a report, none in a quiet round).
  if (check.contentCheckDue() && !current->stillHoldsWhatWasRead(false)) restartCurrent();
  int result = pollCurrent(deliver);
  if (lastPollBytes > 0) return result;
  // A quiet file: the moment to look whether the module has started it anew, replaced it or
  // moved on to the next night's file.  A file cut or replaced is read again at once; the next
  // night's file, by the next poll.
  if (check.quietCheckDue() && checkQuietFile()) {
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
  if (countPoll(file)) check.fileRead();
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

// A poll whose text holds no log line (a stack trace, binary garbage) returns 0 but reports the
// bytes it read, so that a draining caller goes on to the lines behind it.
int TeskMessageSource::readNewMessages(QelTValOrderedVector<QELMessage*>& out) {
  int count = 0;
  poll([this, &out, &count](FollowedFile& file, const char* text, int length) {
    count += lines.append(text, length, file, out, counters(), droppedLines());
  });
  return count;
}

