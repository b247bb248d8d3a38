// The daily log file source: its polls, the looks at a quiet file, the night switch, and where
// it stands (the opening is in teskMsgSrcOpen.cpp).
#include "sources/teskMsgSrc.h"

#include <cstring>

#include "support/reporter.h"

QELMessage* TeskMessageSource::stringToMessage(const char* line) {
  if (line == nullptr || current == nullptr) return nullptr;
  return LineMessages::ofLine(line, line + strcspn(line, "\n"), current->night());
}

template <typename Deliver>
int TeskMessageSource::pollFile(FollowedFile& file, Deliver& deliver) {
  const int result =
      file.poll([&deliver, &file](const char* text, int length) { deliver(file, text, length); });
  lastPollBytes = file.bytesReadByLastPoll();
  counters().bytesRead += static_cast<uint64_t>(lastPollBytes);
  counters().linesCut += static_cast<uint64_t>(file.linesCutByLastPoll());
  if (lastPollBytes > 0) positions.polledTo(file);
  return result;
}

template <typename Deliver>
int TeskMessageSource::poll(Deliver&& deliver) {
  lastPollBytes = 0;
  if (FollowedFile* old = left.retiring()) {
    const int result = pollFile(*old, deliver);
    if (lastPollBytes > 0) return result;
    if (left.retiringIsOver(clock.now()->mjd)) {
      // A line its writer left unfinished in the old file will not be finished any more.
      const int last = old->handOutUnfinishedLine(
          [&deliver, old](const char* text, int length) { deliver(*old, text, length); });
      if (last > 0) positions.polledTo(*old);
      left.closeRetiring();
      if (last > 0) return last;
    }
  }
  if (current == nullptr) return NoInput;
  // A reported change may be the file cut and written past the position again before this
  // look: the bytes before the position tell (one pread a report, none in a quiet round).
  if (check.contentCheckDue() && !current->stillHoldsWhatWasRead(false)) restartCurrent();
  // A quiet module's look, due by time, stands in for the read that would find nothing.
  if (check.lookBeforeReadDue()) {
    const QuietFileCheck::Finding found = check.lookBeforeRead(*current, current->path());
    if (found == QuietFileCheck::Unchanged) return switchNightIfQuiet(0);
    if (found == QuietFileCheck::StartedAnew) restartCurrent();
  }
  int result = pollFile(*current, deliver);
  // A quiet file: the moment to look whether the module has started it anew or replaced it (then
  // it is read again at once), or moved on to the next night's file (read by the next poll).
  if (lastPollBytes == 0 && check.quietCheckDue() && checkQuietFile()) {
    result = pollFile(*current, deliver);
  }
  if (lastPollBytes == 0) return switchNightIfQuiet(result);
  check.fileRead();
  return result;
}

int TeskMessageSource::readNewMessages(QelCString& out) {
  ModuleCounters& count = counters();
  return poll([&out, &count](FollowedFile&, const char* text, int length) {
    out = QelCString(text, static_cast<unsigned>(length));
    count.linesRead += LineMessages::count(text, length);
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

// A file replaced under its name is followed instead, and the old one read on for a while: its
// writer may go on writing it until it opens the new one.  A later night's file is the night
// switch's business, not a replacement.
bool TeskMessageSource::checkQuietFile() {
  const QuietFileCheck::Finding found = check.look(*current, current->path());
  if (found == QuietFileCheck::StartedAnew) {
    restartCurrent();
    return true;
  }
  if (found == QuietFileCheck::Unchanged || nights.tonightNumber() > current->nightNumber()) {
    return false;
  }
  opener.sayOpening(current->path().data(), Reporter::Out);
  FollowedFile* next = opener.open(current->path(), current->night());
  if (next == nullptr) return false;  // tried again at the next check
  followInstead(next);
  ++counters().replacements;
  positions.fromStart(*current);
  return true;
}

void TeskMessageSource::restartCurrent() {
  reporter().line(Reporter::Out, "truncated: ", current->path().data());
  ++counters().truncations;
  current->startAnew();
  positions.fromStart(*current);
}

// Each night's file is read to its end before the next one is opened (see NightWalk); none is
// looked for before noon.  With the clock back on an earlier night, a file left there is
// followed again (nothing is looked at while none was), and the one followed until then is read
// on for a minute, as after a switch: the clock may move on again.
int TeskMessageSource::switchNightIfQuiet(int readResult) {
  const long last = nights.tonightNumber();
  const long on = current->nightNumber();
  if (last == on) return readResult;
  if (last < on) {
    FollowedFile* earlier = left.leftOn(last) ? left.reopen(last, *current) : nullptr;
    if (earlier != nullptr) followInstead(earlier);
    return readResult;
  }
  if (FollowedFile* next = nights.openNextAfter(*current, last)) {
    followInstead(next);
    left.resume(*current);
  }
  return 0;
}

void TeskMessageSource::followInstead(FollowedFile* next) {
  left.retire(current, clock.now()->mjd);
  current = next;
  check.followsAnother();
  ++counters().filesOpened;
}

void TeskMessageSource::pollForwarded() {
  positions.forward();
  if (current != nullptr) current->markForwarded();
  if (left.retiring() != nullptr) left.retiring()->markForwarded();
}

void TeskMessageSource::standing(ModuleStanding& out) {
  FollowedFile* const retiring = left.retiring();
  const size_t count = (current != nullptr ? 1 : 0) + (retiring != nullptr ? 1 : 0);
  if (out.files.size() < count) out.files.resize(count);
  if (current != nullptr) current->keep(out.files[0]);
  if (retiring != nullptr) retiring->keep(out.files[count - 1]);
  out.files.resize(count);
  const bool waits = current == nullptr && nights.basePath().length() > 0;
  out.waitingNight = waits ? nights.waitedNight() : -1;
}

int TeskMessageSource::filesRead(ReadFile* files) {
  int count = 0;
  for (FollowedFile* file : {current, left.retiring()}) {
    if (file == nullptr) continue;
    files[count].descriptor = file->descriptor();
    if (!file->identity(files[count].file)) files[count].file = FileIdentity();
    ++count;
  }
  return count;
}

bool TeskMessageSource::fileNow(const char*& path, int64_t& position, int64_t& size) {
  if (current == nullptr) return false;
  path = current->path();
  position = current->readOffset();
  size = current->size();
  return true;
}
