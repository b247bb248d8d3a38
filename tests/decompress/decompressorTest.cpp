// The decompressor on data made here with the libraries' own compressors: each kind read back
// whole in pieces of any size, units one after the other, and the same data cut short anywhere
// or followed by junk, which must fail with its reason and never end as if whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "decompress/compressionKind.h"
#include "decompress/decompressor.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

// Compresses the whole text in one deflate call. The 16 added to MAX_WBITS makes zlib write a gzip
// header and trailer instead of its own wrapper.
std::string gzipOf(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
  // Z_FINISH reaches Z_STREAM_END in a single call only when the output has room for everything,
  // so the buffer takes zlib's upper bound plus some slack.
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  // Cut to the bytes written. Zeros left at the end would pass for padding, and the tests that
  // drop the last bytes would then drop only those.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string zstdOf(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t size = ZSTD_compress(&out[0], out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

std::string xzOf(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // The encoder's output position: it starts writing at this offset and moves it on, so it must
  // begin at 0 and ends as the compressed length.
  size_t size = 0;
  EXPECT_EQ(LZMA_OK,
            lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    reinterpret_cast<uint8_t*>(&out[0]), &size, out.size()));
  out.resize(size);
  return out;
}

// What one reading gave. After a failure, content still holds the bytes delivered before it, so a
// test can check them too.
struct Read {
  std::string content;
  bool failed;
  std::string problem;
};

// Writes data to a file and reads it to the end or to the first failure, asking for piece bytes at
// a time. The kind is the caller's word, not detected here, and must be one that create returns a
// reader for, as the result is used unchecked. Each call in the same directory overwrites the same
// file.
Read readBack(const TempDir& dir, const std::string& data, Compression kind, size_t piece) {
  const std::string path = dir / "data";
  EXPECT_TRUE(testSupport::writeFile(path, data));
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  std::unique_ptr<Decompressor> reader = Decompressor::create(kind, fd);
  Read result{std::string(), false, std::string()};
  std::vector<char> buffer(piece);
  for (;;) {
    // A positive count may be less than the piece, so only n bytes are appended; 0 is the clean
    // end and a negative value a failure.
    const ssize_t n = reader->read(buffer.data(), buffer.size());
    if (n < 0) {
      result.failed = true;
      result.problem = reader->problem();
      EXPECT_EQ(-1, reader->read(buffer.data(), buffer.size()));  // and stays failed
      break;
    }
    if (n == 0) break;
    result.content.append(buffer.data(), static_cast<size_t>(n));
  }
  close(fd);
  return result;
}

// The same text on each call: 20000 lines of over 100 bytes, about 2 MB, so even reads of 1 MiB
// need more than one. The multiplication scatters the record numbers without repeating one: n = 1
// gives 7919, n = 13 gives 102947 % 100003 = 2944.
std::string sampleText() {
  std::string text;
  for (int n = 0; n < 20000; ++n) {
    text +=
        "2026-12-15T12:00:00+00:00 wt1 local3.info tmsTest: QELLog:15/12/2026 12:00:00 Info "
        "wt1 ccd ccd record " +
        std::to_string(n * 7919 % 100003) + "\n";
  }
  return text;
}

// Ties a kind to the function that makes its data and to the name its error messages must contain.
struct Kind {
  Compression kind;
  std::string (*compress)(const std::string&);
  const char* name;
};
const Kind Kinds[] = {{Compression::Gzip, gzipOf, "gzip"},
                      {Compression::Zstd, zstdOf, "zstd"},
                      {Compression::Xz, xzOf, "xz"}};

TEST(Decompressor, EachKindWholeInPiecesOfAnySize) {
  TempDir dir("tms-decompress");
  const std::string text = sampleText();
  for (const Kind& k : Kinds) {
    const std::string data = k.compress(text);
    // An assertion that ends the test, since reading data back as the wrong kind would say nothing
    // about the reader.
    ASSERT_EQ(k.kind, compressionOfContent(reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size()));
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
      if (piece == 1 && k.kind != Compression::Gzip) continue;  // slow; gzip stands for all
      const Read read = readBack(dir, data, k.kind, piece);
      EXPECT_FALSE(read.failed) << k.name << ": " << read.problem;
      // Compared inside EXPECT_TRUE, so that a mismatch does not print two texts of 2 MB.
      EXPECT_TRUE(read.content == text) << k.name << ", pieces of " << piece;
    }
    // Units one after the other, as `cat a.gz b.gz` or logrotate appending makes them.
    const Read twice = readBack(dir, data + k.compress("and more\n"), k.kind, 65536);
    EXPECT_FALSE(twice.failed) << k.name << ": " << twice.problem;
    EXPECT_TRUE(twice.content == text + "and more\n") << k.name;
  }
}

// Cut anywhere, the data fails: never a clean end with part of the content.
TEST(Decompressor, DataCutShortFailsWherever) {
  TempDir dir("tms-decompress-cut");
  const std::string text = sampleText().substr(0, 200000);
  for (const Kind& k : Kinds) {
    const std::string data = k.compress(text);
    // The short cuts fall in or just after the leading header: 5 bytes split the six-byte xz
    // magic, and 10 are a bare gzip header. The last three fall at the end: gzip closes with a
    // four-byte checksum and a four-byte length, so size - 9 loses the last byte of compressed
    // data too, while size - 4 loses just the length. All the content may have come out by then,
    // and the read must still fail.
    for (size_t keep : {size_t(1), size_t(5), size_t(10), data.size() / 3, data.size() / 2,
                        data.size() - 9, data.size() - 4, data.size() - 1}) {
      const Read read = readBack(dir, data.substr(0, keep), k.kind, 65536);
      EXPECT_TRUE(read.failed) << k.name << " cut to " << keep << " of " << data.size();
      EXPECT_NE(std::string::npos, read.problem.find(k.name)) << read.problem;
      // Holds for empty content too, as when the cut leaves only part of a header.
      EXPECT_TRUE(text.compare(0, read.content.size(), read.content) == 0)
          << k.name << ": what came before the cut is the content's start";
    }
    const Read cut = readBack(dir, data.substr(0, data.size() / 2), k.kind, 65536);
    EXPECT_EQ(std::string("the ") + k.name + " data is cut short", cut.problem);
    // Junk behind a whole unit is no unit.
    const Read junk = readBack(dir, data + "junk behind", k.kind, 65536);
    EXPECT_TRUE(junk.failed) << k.name;
    // Zeros behind it are padding.
    const Read padded = readBack(dir, data + std::string(512, '\0'), k.kind, 65536);
    // The xz format allows padding only in multiples of four bytes, which 512 is.
    EXPECT_FALSE(padded.failed) << k.name << ": " << padded.problem;
    EXPECT_TRUE(padded.content == text) << k.name;
  }
}

TEST(CompressionKind, ByContentAndByName) {
  struct Content {
    // A std::string, because a head may contain NUL: the zstd and xz entries pass their length, or
    // they would end before their final zero byte. The xz literals are split after \xfd because
    // the hex escape would otherwise take in the digit 7.
    std::string head;
    Compression kind;
  } const contents[] = {
      {"\x1f\x8b\x08", Compression::Gzip},
      {std::string("\x28\xb5\x2f\xfd\x00", 5), Compression::Zstd},
      {std::string("\xfd"
                   "7zXZ\0",
                   6),
       Compression::Xz},
      {"BZh91AY", Compression::Bzip2},
      {"\x04\x22\x4d\x18", Compression::Lz4},
      {"LZIP\x01", Compression::Lzip},
      {"\x1f\x9d\x90", Compression::UnixCompress},
      {"\x1f", Compression::None},
      {"2026-12-15T12:00:00", Compression::None},
      {"", Compression::None},
      {std::string("\xfd"
                   "7zX",
                   4),
       Compression::None},
  };
  for (const Content& c : contents) {
    EXPECT_EQ(c.kind, compressionOfContent(reinterpret_cast<const unsigned char*>(c.head.data()),
                                           c.head.size()))
        << c.head;
  }
  // The suffix alone decides, and it needs a name before it: '.gz' by itself is no compressed
  // file, nor is a longer ending such as '.gzip'.
  struct Name {
    const char* path;
    Compression kind;
  } const names[] = {
      {"central.log.2.gz", Compression::Gzip},
      {"central.log-20261215.zst", Compression::Zstd},
      {"a.xz", Compression::Xz},
      {"a.bz2", Compression::Bzip2},
      {"a.lz4", Compression::Lz4},
      {"a.lz", Compression::Lzip},
      {"a.Z", Compression::UnixCompress},
      {"central.log", Compression::None},
      {"central.log.1", Compression::None},
      {".gz", Compression::None},
      {"a.gzip", Compression::None},
  };
  for (const Name& n : names) EXPECT_EQ(n.kind, compressionOfName(n.path)) << n.path;
  for (Compression kind :
       {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::None}) {
    EXPECT_TRUE(compressionIsRead(kind));
  }
  EXPECT_FALSE(compressionIsRead(Compression::Bzip2));
  // Bzip2 is recognised by content and by name but has no reader, so create returns null, which
  // callers must check for.
  EXPECT_EQ(nullptr, Decompressor::create(Compression::Bzip2, 0));
}

}  // namespace
