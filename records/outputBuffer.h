// Collects output text and writes it to a descriptor in large pieces, so that a record costs
// no system call of its own.  Owns its buffer, not the descriptor.  A failed write (a pipe
// whose reader ended, a full disk) is remembered and later text is dropped: the caller asks
// failed() to stop early, and error() for the reason.
#pragma once

#include <stddef.h>
#include <string.h>

class OutputBuffer {
 public:
  static const size_t Size = 64 * 1024;

  explicit OutputBuffer(int fd) : fd(fd) {}
  ~OutputBuffer() { flush(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void put(char c) {
    if (used == Size) flush();
    buffer[used++] = c;
  }
  void put(const char* text, size_t length) {
    if (length > Size - used) {
      flush();
      if (length > Size) {
        writeAll(text, length);
        return;
      }
    }
    memcpy(buffer + used, text, length);
    used += length;
  }
  void put(const char* text) { put(text, strlen(text)); }
  void putNumber(unsigned long long value);
  void padTo(size_t shown, size_t width) {
    for (; shown < width; ++shown) put(' ');
  }
  // Room for at least `length` more bytes, written directly by the caller and then committed.
  char* reserve(size_t length) {
    if (length > Size - used) flush();
    return buffer + used;
  }
  void commit(size_t length) { used += length; }

  void flush();
  bool failed() const { return writeError != 0; }
  // The errno of the failed write (EPIPE: the reader went away), else 0.
  int error() const { return writeError; }

 private:
  void writeAll(const char* text, size_t length);

  int fd;
  size_t used = 0;
  int writeError = 0;
  char buffer[Size];
};
