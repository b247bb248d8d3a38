// What a file holds, told by its first bytes (the compressors' magic numbers), and what its name
// says it holds (the suffix a compressor or logrotate gives it).  The content decides how a file
// is read; the name only tells a file that should be compressed but is not.  Pure functions.
#pragma once

#include <stddef.h>

#include <string>

enum class Compression { None, Gzip, Zstd, Xz, Bzip2, Lz4, Lzip, UnixCompress };

// The kind of the content that starts with head[0, length); None when no magic number is known
// (a plain file, or one too short to tell).
Compression compressionOfContent(const unsigned char* head, size_t length);
// The kind the name's suffix says: '.gz', '.zst', '.xz', '.bz2', '.lz4', '.lz', '.Z'; None for
// any other name.
Compression compressionOfName(const std::string& path);
// The kind's usual name ("gzip", "zstd", ...).
const char* compressionName(Compression kind);
// Whether this program reads the kind.
bool compressionIsRead(Compression kind);
// The number of bytes that tell every kind apart.
const size_t CompressionMagicLength = 6;
