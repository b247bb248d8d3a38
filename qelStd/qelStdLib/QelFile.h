// A file on a standard I/O stream: byte reads, text writes and positioning.  The object owns
// its stream alone and closes it on destruction.  It remembers the direction of the last
// transfer so that it can insert the flush a stream needs when the direction changes.
#pragma once

#include <cstdio>

class QelFile {
 public:
  enum LastOp { noOp = 0, readOp = 1, writeOp = 2, failedOp = 3 };

  // Opens fileName with mode; a null mode opens for update ("rb+"), creating the file ("wb+")
  // when that fails.  A failure leaves an invalid object (isValid() false).
  QelFile(const char* fileName, const char* mode);
  // Wraps an open descriptor in a stream of the given mode; the object owns the descriptor from
  // here on and closes it also when the wrapping fails.
  QelFile(int descriptor, const char* mode);
  ~QelFile();
  QelFile(const QelFile&) = delete;
  QelFile& operator=(const QelFile&) = delete;

  bool isValid() const { return opened; }
  FILE* GetStream() { return fp; }
  long CurOffset();
  bool SeekTo(long position);
  bool SeekToEnd();
  bool Flush();
  bool Read(char& byte);
  bool Write(const char* text);
  static bool Exists(const char* fileName, int mode);

  int getLastOp() const { return lastOp; }

 protected:
  FILE* fp;     // null when the open failed
  bool opened;  // set once, by the constructor
  int lastOp;   // one of LastOp
  // True while the stream's position may differ from the descriptor's offset (after a
  // positioning call or a byte read); a raw read on the descriptor brings it in line first.
  bool descriptorBehind = false;
};
