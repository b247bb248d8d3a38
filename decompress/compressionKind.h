// What a file holds, told by its first bytes (the compressors' magic numbers), and what its name
// says it holds (the suffix a compressor or logrotate gives it).  The content decides how a file
// is read; the name only tells a file that should be compressed but is not.  Pure functions, but
// for the look at an open file's first bytes.
#pragma once

#include <stddef.h>

#include <string>

enum class Compression { None, Gzip, Zstd, Xz, Bzip2, Lz4, Lzip, UnixCompress };

// The kind of the content that starts with head[0, length); None when no magic number is known
// (a plain file, or one too short to tell).
Compression compressionOfContent(const unsigned char* head, size_t length);
// The kind of the content of the open file fd, from its first bytes (read where they lie, the
// file's position left as it is); empty tells whether it has none.  A read that fails counts as
// none: the read that follows meets the failure and says it.
Compression compressionOfFile(int fd, bool& empty);
// The kind the name's suffix says: '.gz', '.zst', '.xz', '.bz2', '.lz4', '.lz', '.Z'; None for
// any other name.
Compression compressionOfName(const std::string& path);
// The kind's usual name ("gzip", "zstd", ...).
const char* compressionName(Compression kind);
// Whether this program reads the kind.
bool compressionIsRead(Compression kind);
// The number of bytes that tell every kind apart.
const size_t CompressionMagicLength = 6;
