// A file on a standard I/O stream.  The stream needs a flush between a write and a read in
// either order; Read and Write insert it themselves, guided by lastOp.
#include "qelStd/qelStdLib/QelFile.h"

#include <unistd.h>

#include <cstring>

static const char rcsId[] = "$Id: QelFile.cpp 1.1 $";
[[maybe_unused]] __attribute__((used)) static const char* const use_rcsId = rcsId;

QelFile::QelFile(const char* fileName, const char* mode) : fp(nullptr), opened(false) {
  if (mode != nullptr) {
    fp = std::fopen(fileName, mode);
  } else {
    // Update an existing file in place; create it only when it cannot be opened that way.
    fp = std::fopen(fileName, "rb+");
    if (fp == nullptr) fp = std::fopen(fileName, "wb+");
  }
  opened = fp != nullptr;
  lastOp = opened ? noOp : failedOp;
}

QelFile::QelFile(int descriptor, const char* mode) : fp(nullptr), opened(false) {
  if (descriptor >= 0) fp = fdopen(descriptor, mode);
  if (fp == nullptr && descriptor >= 0) close(descriptor);
  opened = fp != nullptr;
  lastOp = opened ? noOp : failedOp;
}

QelFile::~QelFile() {
  if (!opened) return;
  std::fflush(fp);
  std::fclose(fp);
}

long QelFile::CurOffset() {
  if (!opened) return -1;
  return std::ftell(fp);
}

bool QelFile::SeekTo(long position) {
  if (!opened) return false;
  const bool ok = std::fseek(fp, position, SEEK_SET) == 0;
  lastOp = ok ? noOp : failedOp;
  descriptorBehind = true;
  return ok;
}

bool QelFile::SeekToEnd() {
  if (!opened) return false;
  const bool ok = std::fseek(fp, 0, SEEK_END) == 0;
  lastOp = ok ? noOp : failedOp;
  descriptorBehind = true;
  return ok;
}

bool QelFile::Flush() {
  if (!opened) return false;
  const bool ok = std::fflush(fp) == 0;
  lastOp = ok ? noOp : failedOp;
  return ok;
}

bool QelFile::Read(char& byte) {
  if (!opened) return false;
  if (lastOp == writeOp || lastOp == failedOp) {
    std::fflush(fp);
    // The stream's end-of-file mark would otherwise hide what a writer appended since the
    // read that failed.
    std::clearerr(fp);
  }
  descriptorBehind = true;
  const int c = std::fgetc(fp);
  if (c == EOF) {
    lastOp = failedOp;
    return false;
  }
  byte = static_cast<char>(c);
  lastOp = readOp;
  return true;
}

bool QelFile::Write(const char* text) {
  if (!opened) return false;
  if (lastOp == readOp || lastOp == failedOp) std::fflush(fp);
  const size_t n = std::strlen(text);
  const bool ok = n == 0 || std::fwrite(text, 1, n, fp) == n;
  lastOp = ok ? writeOp : failedOp;
  return ok;
}

bool QelFile::Exists(const char* fileName, int mode) { return access(fileName, mode) == 0; }
