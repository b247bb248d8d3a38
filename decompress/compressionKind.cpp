/*
 * Recognises compression in two independent ways: by comparing a file's first bytes with fixed
 * magic numbers, and by comparing the end of its path with fixed suffixes. compressionOfFile only
 * fetches the bytes and leaves the verdict to compressionOfContent. The functions keep no state,
 * so they can be called in any order.
 */
#include "decompress/compressionKind.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

bool startsWith(const unsigned char* head, size_t length, const char* magic, size_t size) {
  return length >= size && memcmp(head, magic, size) == 0;
}

// The strict comparison wants something before the suffix: "a.gz" (4 > 3) matches, while a path
// that is just ".gz" (3 > 3 fails) does not.
bool endsWith(const std::string& text, const char* suffix) {
  const size_t size = strlen(suffix);
  return text.size() > size && text.compare(text.size() - size, size, suffix) == 0;
}

}  // namespace

Compression compressionOfContent(const unsigned char* head, size_t length) {
  if (startsWith(head, length, "\x1f\x8b", 2)) return Compression::Gzip;
  if (startsWith(head, length, "\x28\xb5\x2f\xfd", 4)) return Compression::Zstd;
  // The literal is in two pieces because a hex escape takes every hex digit that follows, so the 7
  // would be read as part of \xfd. The sixth byte is a zero, hence the explicit size.
  if (startsWith(head, length,
                 "\xfd"
                 "7zXZ\0",
                 6))
    return Compression::Xz;
  if (startsWith(head, length, "BZh", 3)) return Compression::Bzip2;
  if (startsWith(head, length, "\x04\x22\x4d\x18", 4)) return Compression::Lz4;
  if (startsWith(head, length, "LZIP", 4)) return Compression::Lzip;
  if (startsWith(head, length, "\x1f\x9d", 2)) return Compression::UnixCompress;
  return Compression::None;
}

Compression compressionOfName(const std::string& path) {
  if (endsWith(path, ".gz")) return Compression::Gzip;
  if (endsWith(path, ".zst")) return Compression::Zstd;
  if (endsWith(path, ".xz")) return Compression::Xz;
  if (endsWith(path, ".bz2")) return Compression::Bzip2;
  if (endsWith(path, ".lz4")) return Compression::Lz4;
  if (endsWith(path, ".lz")) return Compression::Lzip;
  if (endsWith(path, ".Z")) return Compression::UnixCompress;
  return Compression::None;
}

const char* compressionName(Compression kind) {
  switch (kind) {
    case Compression::None:
      return "none";
    case Compression::Gzip:
      return "gzip";
    case Compression::Zstd:
      return "zstd";
    case Compression::Xz:
      return "xz";
    case Compression::Bzip2:
      return "bzip2";
    case Compression::Lz4:
      return "lz4";
    case Compression::Lzip:
      return "lzip";
    case Compression::UnixCompress:
      return "compress";
  }
  return "unknown";
}

bool compressionIsRead(Compression kind) {
  return kind == Compression::None || kind == Compression::Gzip || kind == Compression::Zstd ||
         kind == Compression::Xz;
}

Compression compressionOfFile(int fd, bool& empty) {
  unsigned char head[CompressionMagicLength];
  ssize_t length;
  do {
    length = pread(fd, head, sizeof head, 0);
  } while (length < 0 && errno == EINTR);
  // A negative length would turn into a huge size_t and let the comparisons run past head. As 0 it
  // matches no magic number and sets empty.
  if (length < 0) length = 0;
  empty = length == 0;
  return compressionOfContent(head, static_cast<size_t>(length));
}
