#include "sources/lineMessages.h"

#include <cstring>

#include "messages/messageRecycler.h"
#include "sources/logLine.h"
#include "support/utf8.h"

namespace {

// A call of the C library's memcpy, which copies a few dozen bytes in a couple of vector moves.
// Knowing the length bounded by the message buffer, the compiler would inline the copy as a
// "rep movs", whose start-up alone costs more than the rest of the parse; the empty asm hides
// the bound.
void copyText(char* out, const char* text, size_t length) {
  asm("" : "+r"(length));
  memcpy(out, text, length);
}

// How far a module's clock may run ahead of this program's, in seconds.
const double ClockLeeway = 3600;

QELMessage* makeMessage(const LogLineFields& fields, const TimeStamp& stamp) {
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

}  // namespace

QELMessage* LineMessages::ofLine(const char* begin, const char* end, const TimeStamp& night) {
  LogLineFields fields;
  if (!parseLogLine(begin, end, fields)) return nullptr;
  return makeMessage(fields, logLineStamp(night, fields));
}

uint64_t LineMessages::count(const char* text, int length) {
  uint64_t lines = 0;
  const char* const end = text + length;
  for (const char* line = text; line < end; ++lines) {
    const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
    line = newline != nullptr ? newline + 1 : end;
  }
  return lines;
}

// The lines are parsed where they lie in the poll buffer.
int LineMessages::append(const char* text, int length, FollowedFile& file,
                         QelTValOrderedVector<QELMessage*>& out, ModuleCounters& counters,
                         DroppedLines& dropped) {
  const char* const end = text + length;
  int lines = 0, parsed = 0;
  for (const char* line = text; line < end; ++lines) {
    const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
    const char* lineEnd = newline != nullptr ? newline : end;
    QELMessage* message = ofFileLine(line, lineEnd, file);
    if (message != nullptr) {
      out.append(message);
      ++parsed;
    } else {
      dropped.lineDropped(line, static_cast<size_t>(lineEnd - line));
    }
    line = lineEnd + 1;
  }
  counters.linesRead += static_cast<uint64_t>(lines);
  counters.linesDropped += static_cast<uint64_t>(lines - parsed);
  return parsed;
}

QELMessage* LineMessages::ofFileLine(const char* begin, const char* end, FollowedFile& file) {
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
void LineMessages::dateInFileOrder(TimeStamp& stamp, FollowedFile& file) {
  if (file.isFarBehindPrevious(stamp) &&
      stamp.mjd + 1 <= clock.now()->mjd + ClockLeeway / 86400.0) {
    stamp.mjd += 1;
  }
  file.notePrevious(stamp);
}
