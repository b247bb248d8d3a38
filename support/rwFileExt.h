// A QelFile with raw block reads on its descriptor, for following a file that another process
// appends to, and three file-system queries that need no open file.
#pragma once

#include "qelStd/qelStdLib/QelFile.h"
#include "support/filePosition.h"

class RWFileExt : public QelFile {
 public:
  RWFileExt(const char* fileName, const char* mode) : QelFile(fileName, mode) {}
  // Takes over an open descriptor (see QelFile).
  RWFileExt(int descriptor, const char* mode) : QelFile(descriptor, mode) {}

  // One read(2) of at most maxBytes bytes from where the last positioning call, byte read or
  // raw read left the file: > 0 bytes read, 0 nothing new, -1 error or invalid file.  The
  // buffer is not NUL-terminated.  Each call sees what was appended since the previous one.
  int readBytes(char* buffer, unsigned maxBytes);

  // The device and inode of the open file, from fstat(2) of its descriptor: 0, or -1 with the
  // outputs untouched.  Unlike fileId, it names the file this object reads, whatever its path
  // names now.
  int identity(FileIdentity& identity);

  // stat(2) queries (links followed): 0 and the values, or -1 with the outputs untouched.
  static int fileId(const char* fileName, unsigned& ownerUid, unsigned& ownerGid);
  static int fileTimes(const char* fileName, long& accessTime, long& modifyTime, long& changeTime);
  static int size(const char* fileName, long& bytes);
};
