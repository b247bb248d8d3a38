// The buffer a followed file is read into: complete lines are handed out where they lie, the
// unfinished last line is carried to the front for the next read, and a line longer than the
// buffer is handed out cut and its rest skipped.  A plain value with no system calls and no
// allocation; the reading and the offsets are the caller's (see FollowedFile).
#pragma once

#include <cstring>

class LineBuffer {
 public:
  // The most one read delivers, carried bytes included; a longer line is cut (see take).
  static constexpr int Size = 8192;

  // Where the next read goes, and how much it may read.
  char* space() { return buffer + carryLength; }
  int room() const { return Size - carryLength; }
  // The bytes of the unfinished last line held.
  int carried() const { return carryLength; }
  // Forgets the unfinished line and any line being skipped: the reading starts elsewhere.
  void forget() {
    carryLength = 0;
    skippingLongLine = false;
  }

  // n bytes were read into space().  Hands the complete lines in buffer[0, length) to
  // deliver(begin, length), after note(begin, length, contiguous) with what follows the bytes
  // noted before (contiguous) or not.  Returns the bytes of complete lines handed out; 0 with
  // deliver(begin, 0) when only an unfinished line came in; 0 without a call while the rest of a
  // cut line is skipped.  ended tells that a newline ended a line (carried() bytes follow it),
  // cut that a line was cut at Size.
  template <typename Note, typename Deliver>
  int take(int n, bool& ended, bool& cut, Note&& note, Deliver&& deliver);
  // Hands out the unfinished last line ended with a newline (noted and delivered): its length,
  // or 0 without a call when there is none.
  template <typename Note, typename Deliver>
  int handOutUnfinished(Note&& note, Deliver&& deliver);

 private:
  // buffer[0, carryLength) is the unfinished last line of the previous read, and new bytes are
  // read in behind it.  One byte more than a read for a terminating NUL.
  char buffer[Size + 1];
  int carryLength = 0;
  bool skippingLongLine = false;  // dropping the rest of a line cut at Size
};

// buffer[0, carryLength) never holds a newline: it is the start of the line being written.
// A line that does not fit the buffer, e.g. 10000 'a's and a newline, is handed out as its
// first Size - 1 (8191) 'a's and a newline; the other 1809 'a's are dropped, by as many reads
// as it takes.
template <typename Note, typename Deliver>
int LineBuffer::take(int n, bool& ended, bool& cut, Note&& note, Deliver&& deliver) {
  ended = false;
  cut = false;
  if (skippingLongLine) {  // carryLength is 0 meanwhile
    const char* newline = static_cast<const char*>(memchr(buffer, '\n', n));
    if (newline == nullptr) return 0;
    skippingLongLine = false;
    ended = true;
    const int endedAt = static_cast<int>(newline + 1 - buffer);
    note(buffer, endedAt, false);  // the line's first part is no longer at hand
    n -= endedAt;
    memmove(buffer, newline + 1, n);
  }
  const int total = carryLength + n;
  const char* lastNewline = static_cast<const char*>(memrchr(buffer + carryLength, '\n', n));
  if (lastNewline != nullptr) {
    const int complete = static_cast<int>(lastNewline + 1 - buffer);
    ended = true;
    note(buffer, complete, true);
    deliver(buffer, complete);
    carryLength = total - complete;
    memmove(buffer, buffer + complete, carryLength);
    return complete;
  }
  if (total == Size) {
    buffer[Size - 1] = '\n';
    deliver(buffer, Size);
    carryLength = 0;
    skippingLongLine = true;
    cut = true;
    return Size;
  }
  carryLength = total;
  deliver(buffer, 0);
  return 0;
}

template <typename Note, typename Deliver>
int LineBuffer::handOutUnfinished(Note&& note, Deliver&& deliver) {
  if (carryLength == 0) return 0;
  note(buffer, carryLength, true);
  buffer[carryLength] = '\n';  // within the buffer: a carried line is shorter than Size
  const int length = carryLength + 1;
  carryLength = 0;
  deliver(buffer, length);
  return length;
}
