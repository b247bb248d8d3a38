// The daily log file source: naming, opening and positioning, the raw poll with its carried
// unfinished line, the night switch, and the parsing of log lines into messages.
#include "sources/teskMsgSrc.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <limits>

#include "messages/messageRecycler.h"
#include "sources/utf8Prefix.h"

namespace {

// How far positioning steps back at a time while it looks for the last newline.
const long kRewindBlock = 64 * 1024;

// The priority word is kept in a buffer of this size; a longer word is cut.
const int kPriorityWordSize = 32;

// White space as the C library's number and word scans skip it (the "C" locale).
bool isScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scanners below take the position by value and hand back the next one (null when the text
// does not fit), so that the position stays in a register while they run.
const char* skipScanSpace(const char* p, const char* end) {
  while (p < end && isScanSpace(*p)) ++p;
  return p;
}

// Reads an unsigned decimal number at p as the C library's "%u" does: white space is skipped,
// a sign is allowed ('-5' wraps round to 4294967291), and at least one digit must follow.  A
// number too big for unsigned long gives its largest value.
const char* scanUnsigned(const char* p, const char* end, unsigned& value) {
  p = skipScanSpace(p, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !isDigit(*p)) return nullptr;
  // So many digits cannot overflow an unsigned long (19 of them for 64 bits): only longer numbers
  // (never seen in a time of day) need the test per digit.
  const int safeDigits = std::numeric_limits<unsigned long>::digits10;
  const char* const digitsEnd = end - p > safeDigits ? p + safeDigits : end;
  unsigned long number = 0;
  for (; p < digitsEnd && isDigit(*p); ++p) number = number * 10 + static_cast<unsigned>(*p - '0');
  bool overflow = false;
  for (; p < end && isDigit(*p); ++p) {
    const unsigned long digit = static_cast<unsigned long>(*p - '0');
    if (number > (ULONG_MAX - digit) / 10) overflow = true;
    if (!overflow) number = number * 10 + digit;
  }
  if (overflow) {
    number = ULONG_MAX;
  } else if (negative) {
    number = 0 - number;
  }
  value = static_cast<unsigned>(number);
  return p;
}

const char* scanLiteral(const char* p, const char* end, char expected) {
  return p != end && *p == expected ? p + 1 : nullptr;
}

// A call of the C library's memcpy, which copies a few dozen bytes in a couple of vector moves.
// Knowing the length bounded by the message buffer, the compiler would inline the copy as a
// "rep movs", whose start-up alone costs more than the rest of the parse; the empty asm hides
// the bound.
void copyText(char* out, const char* text, size_t length) {
  asm("" : "+r"(length));
  memcpy(out, text, length);
}

unsigned twoDigits(const char* p) { return 10u * static_cast<unsigned>(p[0] - '0') + (p[1] - '0'); }

// The shape nearly every line has, 'HH:MM:SS.', read at once; it gives what the three number
// scans and their separators give for it.  Null for any other shape.
const char* scanTwoDigitTime(const char* p, const char* end, unsigned& hours, unsigned& minutes,
                             unsigned& seconds) {
  if (end - p < 9 || !isDigit(p[0]) || !isDigit(p[1]) || p[2] != ':' || !isDigit(p[3]) ||
      !isDigit(p[4]) || p[5] != ':' || !isDigit(p[6]) || !isDigit(p[7]) || p[8] != '.') {
    return nullptr;
  }
  hours = twoDigits(p);
  minutes = twoDigits(p + 3);
  seconds = twoDigits(p + 6);
  return p + 9;
}

}  // namespace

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
  if (path == nullptr) return -1;
  basePath = path;
  closeSource();
  return openCurrentNight(1);
}

int TeskMessageSource::retryOpenSource() {
  const int positionAtEnd = lastOpenFailed ? 0 : 1;
  closeSource();
  return openCurrentNight(positionAtEnd);
}

int TeskMessageSource::closeSource() { return closeLogFile(); }

int TeskMessageSource::openCurrentNight(int positionAtEnd) {
  const TimeStamp night = nightStamp();
  const QelCString name = dailyFileName(night);
  return openLogFile(name, night, positionAtEnd);
}

int TeskMessageSource::openLogFile(const char* path, const TimeStamp& date, int positionAtEnd) {
  std::cout << "opening: " << path << std::endl;
  if (!QelFile::Exists(path, R_OK)) {
    lastOpenFailed = true;
    return -1;
  }
  RWFileExt* opened = new RWFileExt(path, "r");
  if (!opened->isValid()) {  // gone, or not openable, since the access test
    delete opened;
    lastOpenFailed = true;
    return -1;
  }
  closeLogFile();
  file = opened;
  fileDate = new TimeStamp(date);
  carryLength = 0;
  skippingLongLine = false;
  lastOpenFailed = false;
  return positionAtEnd != 0 ? positionAtEndOfMessages() : 0;
}

int TeskMessageSource::closeLogFile() {
  delete file;
  file = nullptr;
  delete fileDate;
  fileDate = nullptr;
  return 0;
}

bool TeskMessageSource::isValid() { return file != nullptr && file->isValid(); }

int TeskMessageSource::positionAtEndOfMessages() {
  if (!isValid()) return -1;
  if (!file->SeekToEnd()) return -4;
  return rewindToStartOfCurrentMessage();
}

// Reads the bytes before the position backwards, a block at a time with pread(2), and finds the
// last newline in each block with memrchr: a long last line costs a few large reads, and the
// stream's buffer is not involved until the one positioning call at the end.
int TeskMessageSource::rewindToStartOfCurrentMessage() {
  if (!isValid()) return -2;
  const long end = file->CurOffset();
  if (end < 0) return -4;
  const int fd = fileno(file->GetStream());
  char block[kRewindBlock];
  for (long blockEnd = end; blockEnd > 0;) {
    const long blockStart = blockEnd > kRewindBlock ? blockEnd - kRewindBlock : 0;
    const size_t wanted = static_cast<size_t>(blockEnd - blockStart);
    if (pread(fd, block, wanted, blockStart) != static_cast<ssize_t>(wanted)) return -4;
    const char* newline = static_cast<const char*>(memrchr(block, '\n', wanted));
    if (newline != nullptr) return file->SeekTo(blockStart + (newline - block) + 1) ? 0 : -4;
    blockEnd = blockStart;
  }
  // Not a single newline: the whole file is one unfinished line, to be read from its first
  // byte once its newline arrives.
  file->SeekTo(0);
  return -4;
}

// A quiet file may mean that the module has moved on to the next night's file.
int TeskMessageSource::switchNightIfQuiet(int readResult) {
  const TimeStamp night = nightStamp();
  if (fileDate->day() == night.day() && fileDate->year() == night.year()) return readResult;
  const QelCString name = dailyFileName(night);
  if (!QelFile::Exists(name, R_OK)) return 0;
  closeLogFile();
  return openLogFile(name, night, 0);
}

// carry[0, carryLength) never holds a newline: it is the start of the line being written.
// A line that does not fit the buffer, e.g. 10000 'a's and a newline, is handed out as its
// first PollBufferSize - 1 (8191) 'a's and a newline; the other 1809 'a's are dropped, by as
// many polls as it takes, each of which reports the bytes it read.
template <typename Deliver>
int TeskMessageSource::poll(Deliver&& deliver) {
  lastPollBytes = 0;
  if (!isValid()) return -1;
  int n = file->readBytes(carry + carryLength, PollBufferSize - carryLength);
  if (n <= 0) return switchNightIfQuiet(n);
  lastPollBytes = n;
  if (skippingLongLine) {  // carryLength is 0 meanwhile
    const char* newline = static_cast<const char*>(memchr(carry, '\n', n));
    if (newline == nullptr) return 0;
    skippingLongLine = false;
    n -= static_cast<int>(newline + 1 - carry);
    memmove(carry, newline + 1, n);
  }
  const int total = carryLength + n;
  const char* lastNewline = static_cast<const char*>(memrchr(carry + carryLength, '\n', n));
  if (lastNewline != nullptr) {
    const int complete = static_cast<int>(lastNewline + 1 - carry);
    deliver(carry, complete);
    carryLength = total - complete;
    memmove(carry, carry + complete, carryLength);
    return complete;
  }
  if (total == PollBufferSize) {
    carry[PollBufferSize - 1] = '\n';
    deliver(carry, PollBufferSize);
    carryLength = 0;
    skippingLongLine = true;
    return PollBufferSize;
  }
  carryLength = total;
  deliver(carry, 0);
  return 0;
}

int TeskMessageSource::readNewMessages(QelCString& out) {
  return poll([&out](const char* text, int length) {
    out = QelCString(text, static_cast<unsigned>(length));
  });
}

// The lines are parsed where they lie in the poll buffer.  A poll whose text holds no log line
// (a stack trace, binary garbage) returns 0 but reports the bytes it read, so that a draining
// caller goes on to the lines behind it.
int TeskMessageSource::readNewMessages(QelTValOrderedVector<QELMessage*>& out) {
  int count = 0;
  poll([this, &out, &count](const char* text, int length) {
    const char* const end = text + length;
    for (const char* line = text; line < end;) {
      const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
      const char* lineEnd = newline != nullptr ? newline : end;
      QELMessage* message = parseLine(line, lineEnd);
      if (message != nullptr) {
        out.append(message);
        ++count;
      }
      line = lineEnd + 1;
    }
  });
  return count;
}

QELMessage* TeskMessageSource::stringToMessage(const char* line) {
  if (line == nullptr) return nullptr;
  return parseLine(line, line + strcspn(line, "\n"));
}

// Parses [begin, end), a line without its newline, as the scan "%u:%u:%u.%u [%s] " would read
// it, e.g. '12:34:56.789 [Info] cleaning up' -> 12, 34, 56, 789, 'Info]' (cut at the ']' to
// 'Info'); then the first ']' of the line must be followed by a blank, and the text after that
// blank, without its leading blanks, is the message.
QELMessage* TeskMessageSource::parseLine(const char* begin, const char* end) {
  if (fileDate == nullptr) return nullptr;
  // Text ends at a NUL byte, as it would for the C library.
  const char* nul = static_cast<const char*>(memchr(begin, '\0', end - begin));
  if (nul != nullptr) end = nul;

  unsigned hours = 0, minutes = 0, seconds = 0, fraction = 0;
  const char* p = scanTwoDigitTime(begin, end, hours, minutes, seconds);
  if (p == nullptr) {  // another shape: one digit, blanks or a sign before a number, ...
    p = scanUnsigned(begin, end, hours);
    if (p != nullptr) p = scanLiteral(p, end, ':');
    if (p != nullptr) p = scanUnsigned(p, end, minutes);
    if (p != nullptr) p = scanLiteral(p, end, ':');
    if (p != nullptr) p = scanUnsigned(p, end, seconds);
    if (p != nullptr) p = scanLiteral(p, end, '.');
  }
  // The fraction is read and dropped: a run of digits needs no number made of it.
  if (p != nullptr && p < end && isDigit(*p)) {
    while (p < end && isDigit(*p)) ++p;
  } else if (p != nullptr) {
    p = scanUnsigned(p, end, fraction);
  }
  if (p != nullptr) p = scanLiteral(skipScanSpace(p, end), end, '[');
  if (p == nullptr) return nullptr;
  p = skipScanSpace(p, end);
  if (p == end) return nullptr;  // no word at all
  char word[kPriorityWordSize];
  int wordLength = 0;
  for (; p < end && !isScanSpace(*p) && *p != ']' && wordLength < kPriorityWordSize - 1; ++p) {
    word[wordLength++] = *p;
  }
  word[wordLength] = '\0';

  const char* bracket = static_cast<const char*>(memchr(begin, ']', end - begin));
  if (bracket == nullptr || bracket + 1 == end || bracket[1] != ' ') return nullptr;
  const char* text = bracket + 1;
  while (text < end && *text == ' ') ++text;

  // The message keeps at most MaxMessageLength characters: only those are copied out of the
  // line, so that the setter sees a terminated text of the right length.
  // A UTF-8 text is cut between two characters, e.g. 159 'a's and an 'é' keep the 'a's only.
  char cut[QELMessage::MaxMessageLength + 1];
  const size_t length = utf8PrefixLength(text, static_cast<size_t>(end - text), sizeof cut - 1);
  copyText(cut, text, length);
  cut[length] = '\0';

  // A night's file runs from 12:00 UTC of its date to 12:00 UTC of the next day, so a time of
  // day before noon was written on the morning after the night's date:
  //   '03:00:00.000 ...' in 'ccd.2005-07-22' -> 2005-07-23 03:00:00
  const unsigned secondOfDay = 3600u * hours + 60u * minutes + seconds;
  const unsigned morningHours = secondOfDay < 43200u ? 24u : 0u;
  const TimeStamp stamp(*fileDate, hours + morningHours, minutes, seconds);
  return MessageRecycler::forThisThread().make(cut, stamp, QELMessage::stringToPriority(word));
}
