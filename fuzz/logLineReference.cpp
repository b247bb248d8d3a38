/*
 * Works out, separately from the parser, what a log line should become, and stops the run when the
 * parser's message differs. expectLine splits the line into time, priority and text, lineInstant
 * places the time in its night, and requireLine compares both with the message, carrying the
 * previous line's instant along when the caller keeps one. ScratchModule supplies the temporary
 * daily file that lines are written to, and sets the class-wide default texts that parsed messages
 * are checked against.
 */
#include "fuzz/logLineReference.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzzSupport.h"

namespace fuzz {

namespace {

// Counts digits in [from, to), leaving out the blanks or sign that %u also accepts; leading zeros
// do count.
int digitsIn(const std::string& s, int from, int to) {
  int digits = 0;
  for (int i = from; i < to; ++i) digits += s[i] >= '0' && s[i] <= '9';
  return digits;
}

// The byte length of the UTF-8 character at s[at], worked out from the code point it encodes
// (its shortest form, no surrogate, at most U+10FFFF); 0 when there is none.
size_t utf8CharacterAt(const std::string& s, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(s[at]);
  // A continuation byte (0x80 to 0xBF) cannot start a character and gets length 0.
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF7 || at + length > s.size()) return 0;
  // Keeps the payload bits of the lead byte: mask 0x1F for length 2, 0x0F for 3, 0x07 for 4. For
  // ASCII the mask 0x3F drops a bit, which does no harm, as the point is only compared with
  // limits.
  unsigned long point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(s[at + i]);
    if (next < 0x80 || next > 0xBF) return 0;
    point = point << 6 | (next & 0x3F);
  }
  // Indexed by length; refuses overlong forms. C0 80 encodes 0, below the 0x80 that two bytes must
  // reach.
  const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10FFFF) return 0;
  if (point >= 0xD800 && point <= 0xDFFF) return 0;
  return length;
}

// The message text keeps MaxMessageLength bytes, fewer when the cut would split a character of
// a text that is UTF-8 up to there.
std::string cutText(const std::string& text) {
  const size_t max = QELMessage::MaxMessageLength;
  if (text.size() <= max) return text;
  size_t at = 0;
  for (size_t length; at < max; at += length) {
    length = utf8CharacterAt(text, at);
    // Not UTF-8 before the limit: the cut is made by bytes alone. Bytes that start at or after the
    // limit are never examined.
    if (length == 0) return text.substr(0, max);
    // A two-byte character starting at max - 1 would end at max + 1, so the text is cut to max - 1
    // bytes.
    if (at + length > max) break;
  }
  return text.substr(0, at);
}

}  // namespace

ExpectedLine expectLine(const std::string& rawLine) {
  // Going through c_str() ends the line at its first NUL.
  const std::string line = rawLine.c_str();
  ExpectedLine expected;
  // %s has no width here; a buffer as long as the line plus its NUL can hold whatever it reads.
  std::vector<char> word(line.size() + 1);
  unsigned fraction = 0;
  int marks[6] = {0, 0, 0, 0, 0, 0};
  int items = std::sscanf(line.c_str(), "%n%u%n:%n%u%n:%n%u%n.%u [%s] ", &marks[0], &expected.hours,
                          &marks[1], &marks[2], &expected.minutes, &marks[3], &marks[4],
                          &expected.seconds, &marks[5], &fraction, word.data());
  // The %n marks are not counted, so 5 means three time fields, the fraction and the word. In
  // "12:34:56.7 [Warning] x" the word is "Warning]", since %s stops at a blank, not at the
  // bracket; the unmatched "] " of the format does not lower the count.
  if (items < 5) return expected;
  // Nine digits stay below 2^32. A longer number may not fit, so its value is not relied on and
  // the instant is left unchecked.
  expected.timeKnown = digitsIn(line, marks[0], marks[1]) <= 9 &&
                       digitsIn(line, marks[2], marks[3]) <= 9 &&
                       digitsIn(line, marks[4], marks[5]) <= 9;
  // The priority word is held in 32 bytes and ends at its first ']'.
  std::string priorityWord(word.data());
  priorityWord = priorityWord.substr(0, priorityWord.find(']')).substr(0, 31);
  expected.priority = QELMessage::stringToPriority(priorityWord.c_str());

  // The bracket is looked up in the line, because a priority holding a blank is cut short in the
  // word. A line that ends at "]" is refused, while "] " with nothing behind it gives an empty
  // text.
  size_t bracket = line.find(']');
  if (bracket == std::string::npos || bracket + 1 >= line.size() || line[bracket + 1] != ' ') {
    return expected;
  }
  size_t text = line.find_first_not_of(' ', bracket + 1);
  expected.text = text == std::string::npos ? "" : cutText(line.substr(text));
  expected.parsed = true;
  return expected;
}

double lineInstant(const std::string& line, double midnightMjd) {
  const ExpectedLine expected = expectLine(line);
  if (!expected.parsed || !expected.timeKnown) return std::nan("");
  // Midnight of the night plus the time of day, counted in 32 bits as the parser counts it; a
  // time before noon lies on the morning after the night's date.
  uint32_t secondsOfDay = 3600u * expected.hours + 60u * expected.minutes + expected.seconds;
  // 03:00:00 is 10800 s, becomes 97200 and lands 1.125 days after midnightMjd; 22:00:00 stays at
  // 79200.
  if (secondsOfDay < 43200u) secondsOfDay += 86400u;
  return midnightMjd + secondsOfDay / 86400.0;
}

namespace {

// Compares one line with its message, null meaning refused. A null previousMjd dates the line by
// itself, and nowMjd is then unused.
void requireLine(const std::string& line, const QELMessage* message, double midnightMjd,
                 double* previousMjd, double nowMjd) {
  ExpectedLine expected = expectLine(line);
  FUZZ_REQUIRE(expected.parsed == (message != nullptr),
               "line " + printable(line) + (expected.parsed ? " was refused" : " was accepted"));
  if (message == nullptr) return;
  requireMessageWithinLimits(*message, true);
  requireFormattable(*message);
  FUZZ_REQUIRE(message->message.asSTLString() == expected.text,
               "line " + printable(line) + " gave the text " +
                   printable(message->message.asSTLString()) + ", expected " +
                   printable(expected.text));
  FUZZ_REQUIRE(message->priority == expected.priority,
               "line " + printable(line) + " gave priority " +
                   QELMessage::priorityToString(message->priority));
  double mjd = lineInstant(line, midnightMjd);
  if (std::isnan(mjd)) {
    // The parser's own business; the lines after it are dated from what it made of it.
    if (previousMjd != nullptr) *previousMjd = message->timeStamp->mjd;
    return;
  }
  if (previousMjd != nullptr) {
    // A step back of more than half a day means the next day, unless that lies over an hour past
    // now. After 11:00 in the morning (midnight + 1.458), 13:00 gives + 0.542 and is moved to +
    // 1.542. The moved value is stored, so that a following 14:00 is moved as well.
    if (!std::isnan(*previousMjd) && mjd < *previousMjd - 0.5 && mjd + 1 <= nowMjd + 1 / 24.0) {
      mjd += 1;
    }
    *previousMjd = mjd;
  }
  // 1e-7 day is about 9 ms, room for rounding but not for a second's error.
  FUZZ_REQUIRE(std::fabs(message->timeStamp->mjd - mjd) < 1e-7,
               "line " + printable(line) + " gave the instant " +
                   std::to_string(message->timeStamp->mjd) + ", expected " + std::to_string(mjd));
}

}  // namespace

void requireLineResult(const std::string& line, const QELMessage* message, double midnightMjd) {
  requireLine(line, message, midnightMjd, nullptr, 0);
}

// Lines must be passed in file order with the same previousMjd; NaN in it means no earlier line.
void requireLineResult(const std::string& line, const QELMessage* message, double midnightMjd,
                       double& previousMjd, double nowMjd) {
  requireLine(line, message, midnightMjd, &previousMjd, nowMjd);
}

// Made at the first call and removed at normal exit; an abort from a failed check leaves the
// directory behind.
ScratchModule& ScratchModule::instance() {
  static ScratchModule module;
  return module;
}

ScratchModule::ScratchModule() : clock("2005-07-23T03:00:00") {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/tms-fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  directory = pattern;
  base = directory + "/mod";
  // The clock stands at 03:00 on the 23rd, before noon, so the current night's file carries the
  // date of the 22nd.
  daily = base + ".2005-07-22";
  QELMessage::defaultWorkstation = "wt1";
  QELMessage::defaultComponent = "mod";
  QELMessage::defaultLabel = "mod";
}

ScratchModule::~ScratchModule() {
  ::unlink(daily.c_str());
  ::rmdir(directory.c_str());
}

// Creates the file or empties it. It must run before append, which opens without O_CREAT.
void ScratchModule::rewrite(const std::string& content) {
  FILE* f = std::fopen(daily.c_str(), "w");
  FUZZ_REQUIRE(f != nullptr, "cannot write " + daily);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

void ScratchModule::append(const char* data, size_t size) {
  int fd = ::open(daily.c_str(), O_WRONLY | O_APPEND);
  FUZZ_REQUIRE(fd >= 0, "cannot append to " + daily);
  // write may take fewer bytes than asked for, so the rest is offered again.
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    FUZZ_REQUIRE(written > 0, "append failed");
    data += written;
    size -= static_cast<size_t>(written);
  }
  ::close(fd);
}

}  // namespace fuzz
