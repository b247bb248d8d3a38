// Reads the content of a compressed file as it was before compression, from a descriptor the
// caller owns, in pieces of the caller's size, straight into the caller's buffer: gzip (members
// one after the other, as zcat reads them), zstd (frames one after the other) and xz (streams
// one after the other).  It owns its library state and an input buffer of fixed size, so its
// memory does not grow with the file.  A file that ends inside compressed data (a compression
// that was killed) or holds data the library rejects is a failure, with its reason in words.
//
//   std::unique_ptr<Decompressor> reader = Decompressor::create(Compression::Gzip, fd);
//   ssize_t n;
//   while ((n = reader->read(buffer, size)) > 0) use(buffer, n);
//   if (n < 0) say(reader->problem());
//
// Single thread.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "decompress/compressionKind.h"

class Decompressor {
 public:
  static const size_t InputSize = 128 * 1024;

  // A reader of the kind from fd's current offset; null for a kind that is not read.
  static std::unique_ptr<Decompressor> create(Compression kind, int fd);
  virtual ~Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Up to size bytes of the content into `into`: their number, 0 at the end of the content,
  // -1 when it cannot be read on (problem() says why; later calls give -1 again).
  ssize_t read(char* into, size_t size);
  const std::string& problem() const { return problem_; }

 protected:
  Decompressor(Compression kind, int fd) : kind(kind), fd(fd), input(InputSize) {}

  // Decodes from the input [next, next + available) into [into, into + size): advances next
  // and available by what it took, returns what it gave.  Sets ended at the end of a compressed
  // unit (member, frame, stream), failed with the problem on bad data.
  virtual size_t decode(char* into, size_t size) = 0;
  // Called at the start of every unit after the first.
  virtual void nextUnit() = 0;
  void fail(const std::string& problem);

  const unsigned char* next = nullptr;
  size_t available = 0;
  bool unitEnded = false;

 private:
  bool refill();

  const Compression kind;
  int fd;
  std::vector<unsigned char> input;
  bool inputEnded = false;
  bool started = false;  // a unit was begun
  bool inUnit = false;   // inside a unit: the file must not end here
  bool failed = false;
  std::string problem_;
};
