/*
 * Decodes gzip, zstd and xz through one loop, Decompressor::read, which fills the input buffer
 * with refill and hands it to the decode of the reader that create picked. The two sides share
 * next, available and unitEnded: decode moves them on, and read draws from them whether a unit
 * goes on, ends or is followed by another. The first failure is final, so once it is noted read
 * gives only -1 for any size above 0.
 */
#include "decompress/decompressor.h"

#include <errno.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "support/errorText.h"

namespace {

class GzipReader : public Decompressor {
 public:
  explicit GzipReader(int fd) : Decompressor(Compression::Gzip, fd) {
    // 16 + 15: gzip's header and trailer around a window of 32 KiB.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("zlib cannot start");
  }
  ~GzipReader() override { inflateEnd(&stream); }

 private:
  size_t decode(char* into, size_t size) override {
    stream.next_in = const_cast<unsigned char*>(next);
    stream.avail_in = static_cast<uInt>(available);
    stream.next_out = reinterpret_cast<unsigned char*>(into);
    stream.avail_out = static_cast<uInt>(size);
    const int result = inflate(&stream, Z_NO_FLUSH);
    next = stream.next_in;
    available = stream.avail_in;
    // Z_BUF_ERROR only says that inflate could make no progress with these buffers, so it is not
    // treated as bad data; read judges whether anything moved.
    if (result == Z_STREAM_END) {
      unitEnded = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      fail(std::string("not valid gzip data (") + (stream.msg ? stream.msg : "zlib error") + ")");
    }
    return size - stream.avail_out;
  }
  // After a member's end inflate keeps answering Z_STREAM_END until it is reset. The reset keeps
  // the memory already allocated.
  void nextUnit() override { inflateReset(&stream); }

  z_stream stream{};
};

class ZstdReader : public Decompressor {
 public:
  explicit ZstdReader(int fd) : Decompressor(Compression::Zstd, fd), context(ZSTD_createDCtx()) {
    if (context == nullptr) fail("libzstd cannot start");
  }
  ~ZstdReader() override { ZSTD_freeDCtx(context); }

 private:
  size_t decode(char* into, size_t size) override {
    ZSTD_inBuffer in{next, available, 0};
    ZSTD_outBuffer out{into, size, 0};
    const size_t result = ZSTD_decompressStream(context, &out, &in);
    next += in.pos;
    available -= in.pos;
    // 0 means that a frame is fully decoded and handed out; any other value that is no error means
    // there is more to come.
    if (ZSTD_isError(result)) {
      fail(std::string("not valid zstd data (") + ZSTD_getErrorName(result) + ")");
    } else if (result == 0) {
      unitEnded = true;
    }
    return out.pos;
  }
  void nextUnit() override {}  // the context starts the next frame by itself

  ZSTD_DCtx* context;
};

class XzReader : public Decompressor {
 public:
  explicit XzReader(int fd) : Decompressor(Compression::Xz, fd) {
    // UINT64_MAX sets no memory limit. Without the flag for concatenated streams the decoder stops
    // at the end of each one, which is what lets read count streams as units.
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) fail("liblzma cannot start");
  }
  ~XzReader() override { lzma_end(&stream); }

 private:
  size_t decode(char* into, size_t size) override {
    stream.next_in = next;
    stream.avail_in = available;
    stream.next_out = reinterpret_cast<uint8_t*>(into);
    stream.avail_out = size;
    const lzma_ret result = lzma_code(&stream, LZMA_RUN);
    next = stream.next_in;
    available = stream.avail_in;
    if (result == LZMA_STREAM_END) {
      unitEnded = true;
    } else if (result != LZMA_OK && result != LZMA_BUF_ERROR) {
      fail(result == LZMA_MEM_ERROR ? std::string("out of memory for xz data")
                                    : std::string("not valid xz data"));
    }
    return size - stream.avail_out;
  }
  void nextUnit() override {
    // The old decoder's memory must be freed first: the assignment below overwrites the only
    // pointer to it.
    lzma_end(&stream);
    stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) fail("liblzma cannot start");
  }

  lzma_stream stream = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<Decompressor> Decompressor::create(Compression kind, int fd) {
  switch (kind) {
    case Compression::Gzip:
      return std::unique_ptr<Decompressor>(new GzipReader(fd));
    case Compression::Zstd:
      return std::unique_ptr<Decompressor>(new ZstdReader(fd));
    case Compression::Xz:
      return std::unique_ptr<Decompressor>(new XzReader(fd));
    default:
      return nullptr;
  }
}

void Decompressor::fail(const std::string& problem) {
  // The first problem is kept, as later ones may only follow from it.
  if (failed) return;
  failed = true;
  problem_ = problem;
}

// To be called only when available is 0, since it overwrites the buffer from its start. False
// means either the end of the file or a failure, and the caller tells them apart by failed.
bool Decompressor::refill() {
  if (inputEnded) return false;
  ssize_t n;
  do {
    n = ::read(fd, input.data(), input.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail(ErrorText(errno).c_str());
    return false;
  }
  if (n == 0) {
    inputEnded = true;
    return false;
  }
  next = input.data();
  available = static_cast<size_t>(n);
  return true;
}

ssize_t Decompressor::read(char* into, size_t size) {
  if (size == 0) return 0;
  for (;;) {
    if (failed) return -1;
    if (available == 0 && !refill()) {
      if (failed) return -1;
      // The file ends: after a whole unit that is the end of the content; inside one, the
      // compression was cut short.
      if (inUnit) {
        fail(std::string("the ") + compressionName(kind) + " data is cut short");
        return -1;
      }
      return 0;
    }
    if (!inUnit) {
      // Between units: the zeros some tools pad with are no unit.
      while (available > 0 && *next == 0) {
        ++next;
        --available;
      }
      // The block held nothing but padding, so fetch another. If the file ends here, inUnit is
      // still false and read returns 0, not a failure.
      if (available == 0) continue;
      if (started) nextUnit();
      started = inUnit = true;
      unitEnded = false;
    }
    const size_t before = available;
    const size_t given = decode(into, size);
    // Cleared before any return, because a unit's last bytes can come in the same call as its end.
    // The next read then starts a new unit or accepts the end of the file.
    if (unitEnded) inUnit = false;
    if (failed) return -1;
    // When decode took input but gave nothing, as with a header alone, the loop goes round again:
    // returning 0 would tell the caller that the content is over.
    if (given > 0) return static_cast<ssize_t>(given);
    if (available == before && !unitEnded) {  // a library that neither takes nor gives
      fail(std::string("the ") + compressionName(kind) + " data cannot be read on");
      return -1;
    }
  }
}
