// The daily log file source: naming and opening the file of a night, the night switch with its
// retiring file, and the making of messages from log lines.
#include "sources/teskMsgSrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "messages/messageRecycler.h"
#include "sources/logLine.h"
#include "sources/utf8Prefix.h"
#include "support/reporter.h"

namespace {

// A call of the C library's memcpy, which copies a few dozen bytes in a couple of vector moves.
// Knowing the length bounded by the message buffer, the compiler would inline the copy as a
// "rep movs", whose start-up alone costs more than the rest of the parse; the empty asm hides
// the bound.
void copyText(char* out, const char* text, size_t length) {
  asm("" : "+r"(length));
  memcpy(out, text, length);
}

// A coarse monotonic clock: read without a system call, and never stepped.
long monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long>(now.tv_sec);
}

// How far a module's clock may run ahead of this program's, in seconds.
const double kClockLeeway = 3600;

// The night of a night stamp as a day number: later nights have larger numbers.
long nightNumber(const TimeStamp& night) { return static_cast<long>(std::floor(night.mjd)); }

// What a file that is not a regular one is, in the words of the line that refuses it.
const char* fileKind(mode_t type) {
  switch (type) {
    case S_IFIFO:
      return "a named pipe";
    case S_IFDIR:
      return "a directory";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

}  // namespace

int TeskMessageSource::descriptorCeiling = -1;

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

// The night of an instant is the UTC date twelve hours before it.
TimeStamp TeskMessageSource::nightStamp() {
  TimeStamp night(*getTimeMember());
  night.mjd -= 0.5;
  night.status = 0;
  return night;
}

// '/logs/ccd' at 2005-07-23 03:00 UTC -> '/logs/ccd.2005-07-22'; at 12:00 -> '.2005-07-23'.
QelCString TeskMessageSource::dailyFileName(const TimeStamp& night) const {
  QelCString name(basePath);
  name += ".";
  name += night.asString("%Y-%m-%d");
  return name;
}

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

int TeskMessageSource::openFromSaved(const char* path, const char* savedFile, unsigned long device,
                                     unsigned long inode, long offset) {
  if (path == nullptr) return NoInput;
  closeSource();
  basePath = path;
  left = FilePosition();  // the saved position replaces whatever was known before
  const TimeStamp night = nightStamp();
  TimeStamp savedNight;
  struct stat info;
  if (savedFile != nullptr && nightOfDailyFile(savedFile, savedNight) &&
      stat(savedFile, &info) == 0 && static_cast<unsigned long>(info.st_dev) == device &&
      static_cast<unsigned long>(info.st_ino) == inode && offset >= 0 && info.st_size >= offset) {
    // A clock set back since the stop does not take the source back before the saved night.
    const bool earlier = nightNumber(savedNight) < nightNumber(night);
    latestNight = earlier ? night : savedNight;
    nightKnown = true;
    catchingUp = earlier;
    return openLogFile(savedFile, savedNight, atOffset, offset);
  }
  nightKnown = false;
  catchingUp = false;
  return openCurrentNight(0);
}

bool TeskMessageSource::nightOfDailyFile(const char* savedFile, TimeStamp& night) const {
  const size_t baseLength = basePath.length();
  if (strncmp(savedFile, basePath, baseLength) != 0) return false;
  const char* date = savedFile + baseLength;
  unsigned year = 0, month = 0, day = 0;
  int length = 0;
  if (date[0] != '.' || strlen(date) != 11 ||
      sscanf(date, ".%4u-%2u-%2u%n", &year, &month, &day, &length) != 3 || length != 11 ||
      month < 1 || month > 12 || day < 1 || day > 31) {
    return false;
  }
  // Noon of the date: the middle of the night's first day, as nightStamp gives it.
  night = TimeStamp(TimeStamp(day, month, year), 12, 0, 0);
  return strcmp(dailyFileName(night), savedFile) == 0;  // no 31 February
}

QelCString TeskMessageSource::forwardedFileName() const {
  if (!forwarded.known()) return QelCString();
  return dailyFileName(forwardedNight);
}

int TeskMessageSource::closeSource() { return closeLogFile(); }

// A clock stepped back (by hand, by NTP, by a restored virtual machine) must not take the
// source back to a night it has left: it would send that night's file again.
int TeskMessageSource::openCurrentNight(int positionAtEnd) {
  TimeStamp night = nightStamp();
  if (nightKnown && nightNumber(night) < nightNumber(latestNight)) night = latestNight;
  latestNight = night;
  nightKnown = true;
  const QelCString name = dailyFileName(night);
  // A file followed before is read on behind its last line handed out, not from its start.
  struct stat info;
  if (positionAtEnd == 0 && left.known() && stat(name, &info) == 0 &&
      static_cast<unsigned long>(info.st_dev) == left.device &&
      static_cast<unsigned long>(info.st_ino) == left.inode) {
    return openLogFile(name, night, atOffset, left.offset);
  }
  return openLogFile(name, night, positionAtEnd);
}

int TeskMessageSource::openLogFile(const char* path, const TimeStamp& date, StartAt start,
                                   long offset) {
  reporter().line(Reporter::Out, "opening: ", path);
  FollowedFile* opened = openFollowed(path, date);
  if (opened == nullptr) {
    lastOpenFailed = true;
    return NoInput;
  }
  closeLogFile();
  current = opened;
  currentName = path;
  lastCheckSecond = monotonicSeconds();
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
  if (file.identity(position.device, position.inode)) position.offset = offset;
  return position;
}

FilePosition TeskMessageSource::readPosition() {
  if (current == nullptr) return FilePosition();
  return positionIn(*current, current->readOffset());
}

// O_NONBLOCK keeps the open itself from waiting (for the writer of a named pipe, for a device);
// anything but a regular file is then refused, also when a symbolic link leads to it.
FollowedFile* TeskMessageSource::openFollowed(const char* path, const TimeStamp& night) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info;
    if (error == EMFILE || error == ENFILE) {
      reportOnce(path, noDescriptor, error, nullptr);
    } else if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {  // e.g. a socket
      reportOnce(path, notRegular, static_cast<int>(info.st_mode & S_IFMT),
                 fileKind(info.st_mode & S_IFMT));
    } else {
      reportOnce(path, noProblem, 0, nullptr);  // missing or unreadable: silent, as always
    }
    return nullptr;
  }
  if (descriptorCeiling >= 0 && fd >= descriptorCeiling) {
    close(fd);
    reportOnce(path, noDescriptor, EMFILE, nullptr);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    reportOnce(path, otherError, error, nullptr);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    reportOnce(path, notRegular, static_cast<int>(info.st_mode & S_IFMT),
               fileKind(info.st_mode & S_IFMT));
    return nullptr;
  }
  // Reads of a regular file never wait; the flag goes all the same, as nothing needs it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RWFileExt* file = new RWFileExt(fd, "r");
  if (!file->isValid()) {
    delete file;
    reportOnce(path, otherError, ENOMEM, nullptr);
    return nullptr;
  }
  reportOnce(path, noProblem, 0, nullptr);
  return new FollowedFile(file, night);
}

// One line per problem and path: the retry a second later that finds the same named pipe stays
// quiet, until the path or what is wrong with it changes.
//   'tmsTest: /logs/ccd.2005-07-22 is a named pipe, not a regular file; not followed'
//   'tmsTest: cannot open /logs/ccd.2005-07-22: Too many open files; retrying'
void TeskMessageSource::reportOnce(const char* path, int problem, int detail, const char* text) {
  if (problem == reportedProblem && detail == reportedDetail && strcmp(reportedPath, path) == 0) {
    return;
  }
  reportedPath = path;
  reportedProblem = problem;
  reportedDetail = detail;
  if (problem == notRegular) {
    reporter().line(Reporter::Err, "tmsTest: ", path, " is ", text,
                    ", not a regular file; not followed");
  } else if (problem != noProblem) {
    reporter().line(Reporter::Err, "tmsTest: cannot open ", path, ": ", strerror(detail),
                    "; retrying");
  }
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

// A quiet file may mean that the module has moved on to the next night's file.  Only a later
// night counts: a clock stepped back finds the source on a night that is not over yet.
int TeskMessageSource::switchNightIfQuiet(int readResult) {
  TimeStamp night = nightStamp();
  if (nightNumber(night) <= current->nightNumber()) return readResult;
  QelCString name;
  if (!catchingUp || !nextSavedNight(night, night, name)) {
    catchingUp = false;
    name = dailyFileName(night);
  }
  if (!QelFile::Exists(name, R_OK)) return 0;
  reporter().line(Reporter::Out, "opening: ", name.data());
  FollowedFile* next = openFollowed(name, night);
  if (next == nullptr) return 0;  // the old file stays; the switch is tried again
  latestNight = night;
  nightKnown = true;
  if (current->sameFileAs(*next)) {
    // Both names lead to the file already followed: read on in it, for the new night.
    delete next;
    current->moveToNight(night);
    currentName = name;
    return 0;
  }
  retire(current);
  current = next;
  currentName = name;
  ++counters().filesOpened;
  return 0;
}

// The nights between the current file's and tonight are looked at one by one, each a stat(2):
// only while catching up after a start on a saved earlier night, never in the steady state.
bool TeskMessageSource::nextSavedNight(const TimeStamp& tonight, TimeStamp& next,
                                       QelCString& name) {
  const long last = nightNumber(tonight);
  for (long n = current->nightNumber() + 1; n < last; ++n) {
    TimeStamp candidate(tonight);
    candidate.mjd -= static_cast<double>(last - n);
    QelCString candidateName = dailyFileName(candidate);
    if (QelFile::Exists(candidateName, R_OK)) {
      next = candidate;
      name = candidateName;
      return true;
    }
  }
  return false;
}

int TeskMessageSource::followedDescriptor() {
  return current != nullptr ? fileno(current->stream().GetStream()) : -1;
}

// A reported change that the file's growth explains needs no look at once: a module writing
// steadily would otherwise cost two system calls a line.  A file cut or replaced is quiet at
// the first poll after the report (its read finds nothing), unless the module writes past the
// old end at once, which no look could tell either.  When the file grew, the look waits for the
// next poll that finds it quiet from the start (the next visit: at the latest the next round of
// the second), so that a file written to the end and then replaced is not left for 10 s.
bool TeskMessageSource::quietCheckDue() {
  if (monotonicSeconds() - lastCheckSecond >= CheckSeconds) return true;
  if (!changeSeen) return false;
  if (!readSinceChange) return true;
  readSinceChange = false;
  return false;
}

// Two system calls: fstat of the open file (shorter than what was read: the module started it
// anew) and stat of its path (another file there: deleted and created again, or renamed over).
// A path that names nothing leaves the open file followed: the module may still write through
// its descriptor, and the new file is looked for at the next check.  A later night's file is
// the night switch's business, not a replacement.
bool TeskMessageSource::checkQuietFile() {
  changeSeen = false;
  lastCheckSecond = monotonicSeconds();
  struct stat info;
  if (fstat(followedDescriptor(), &info) == 0 && info.st_size < current->readOffset()) {
    reporter().line(Reporter::Out, "truncated: ", currentName.data());
    ++counters().truncations;
    current->moveTo(0);
    lastPolled = positionIn(*current, 0);
    lastPolledNight = current->night();
    return true;
  }
  unsigned long device = 0, inode = 0;
  if (!current->identity(device, inode) || stat(currentName, &info) != 0) return false;
  if (static_cast<unsigned long>(info.st_dev) == device &&
      static_cast<unsigned long>(info.st_ino) == inode) {
    return false;
  }
  if (nightNumber(nightStamp()) > current->nightNumber()) return false;
  reporter().line(Reporter::Out, "opening: ", currentName.data());
  FollowedFile* next = openFollowed(currentName, current->night());
  if (next == nullptr) return false;  // tried again at the next check
  delete current;
  current = next;
  ++counters().replacements;
  ++counters().filesOpened;
  lastPolled = positionIn(*current, 0);
  lastPolledNight = current->night();
  return true;
}

// The module may still finish lines in the old file after its new one has appeared: the old
// file is read on, before the new one, for RetiringSeconds.
void TeskMessageSource::retire(FollowedFile* old) {
  closeRetiring();
  retiring = old;
  retiredAt = getTimeMember()->mjd;
}

// Measured on now, and over at once when now moves back, so that a clock stepped back cannot
// keep the old file open.
bool TeskMessageSource::retiringIsOver() {
  const double seconds = (getTimeMember()->mjd - retiredAt) * 86400.0;
  return seconds < 0 || seconds > RetiringSeconds - 0.001;
}

void TeskMessageSource::closeRetiring() {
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
    lastPollBytes = old.bytesReadByLastPoll();
    counters().bytesRead += static_cast<uint64_t>(lastPollBytes);
    counters().linesCut += static_cast<uint64_t>(old.linesCutByLastPoll());
    if (lastPollBytes > 0) {
      lastPolled = positionIn(old, old.completeOffset());
      lastPolledNight = old.night();
      return result;
    }
    if (retiringIsOver()) {
      // A line its writer left unfinished in the old file will not be finished any more.
      const int last = old.handOutUnfinishedLine(fromOld);
      if (last > 0) {
        lastPolled = positionIn(old, old.completeOffset());
        lastPolledNight = old.night();
      }
      closeRetiring();
      if (last > 0) return last;
    }
  }
  if (!isValid()) return NoInput;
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
  lastPollBytes = file.bytesReadByLastPoll();
  counters().bytesRead += static_cast<uint64_t>(lastPollBytes);
  counters().linesCut += static_cast<uint64_t>(file.linesCutByLastPoll());
  if (lastPollBytes > 0) {
    lastPolled = positionIn(file, file.completeOffset());
    lastPolledNight = file.night();
    readSinceChange = true;
  }
  return result;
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

QELMessage* TeskMessageSource::stringToMessage(const char* line) {
  if (line == nullptr || current == nullptr) return nullptr;
  return lineToMessage(line, line + strcspn(line, "\n"), current->night());
}

QELMessage* TeskMessageSource::lineToMessage(const char* begin, const char* end,
                                             const TimeStamp& night) {
  LogLineFields fields;
  if (!parseLogLine(begin, end, fields)) return nullptr;
  return makeMessage(fields, logLineStamp(night, fields));
}

QELMessage* TeskMessageSource::parseLine(const char* begin, const char* end, FollowedFile& file) {
  LogLineFields fields;
  if (!parseLogLine(begin, end, fields)) return nullptr;
  TimeStamp stamp = logLineStamp(file.night(), fields);
  dateInFileOrder(stamp, file);
  return makeMessage(fields, stamp);
}

// A module writes its lines in time order, so a line that would lie more than half a day
// before the previous one of its file was written a day later than its night's date says:
// '12:00:20.000 ...' after '11:59:59.000 ...' in 'ccd.2005-07-22', both written on
// 2005-07-23, is dated 2005-07-23 12:00:20, not 2005-07-22 12:00:20.  Never into the future,
// though (beyond what two clocks may differ): such a line is out of order for another reason.
void TeskMessageSource::dateInFileOrder(TimeStamp& stamp, FollowedFile& file) {
  if (file.isFarBehindPrevious(stamp) &&
      stamp.mjd + 1 <= getTimeMember()->mjd + kClockLeeway / 86400.0) {
    stamp.mjd += 1;
  }
  file.notePrevious(stamp);
}

QELMessage* TeskMessageSource::makeMessage(const LogLineFields& fields, const TimeStamp& stamp) {
  char word[LogLineFields::MaxWordLength + 1];
  memcpy(word, fields.word, static_cast<size_t>(fields.wordLength));
  word[fields.wordLength] = '\0';

  // The message keeps at most MaxMessageLength bytes: only those are copied out of the line, so
  // that the setter sees a terminated text of the right length.  A UTF-8 text is cut between
  // two characters, e.g. 159 'a's and an 'é' keep the 'a's only.
  char cut[QELMessage::MaxMessageLength + 1];
  const size_t length = utf8PrefixLength(
      fields.text, static_cast<size_t>(fields.textEnd - fields.text), sizeof cut - 1);
  copyText(cut, fields.text, length);
  cut[length] = '\0';
  return MessageRecycler::forThisThread().make(cut, stamp, QELMessage::stringToPriority(word));
}
