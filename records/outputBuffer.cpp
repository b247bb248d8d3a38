/*
 * Formats numbers straight into the buffer and empties it with write(), going on after short
 * writes and EINTR.
 */
#include "records/outputBuffer.h"

#include <errno.h>
#include <unistd.h>

void OutputBuffer::putNumber(unsigned long long value) {
  char digits[24];
  int n = 0;
  // Digits come lowest first, 305 as 5, 0, 3; do-while gives 0 its one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* out = reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  commit(static_cast<size_t>(n));
}

void OutputBuffer::flush() {
  if (used == 0) return;
  writeAll(buffer, used);
  // Reset even after a failed write, so that later text still finds room.
  used = 0;
}

void OutputBuffer::writeAll(const char* text, size_t length) {
  while (length > 0 && writeError == 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      writeError = errno;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}
