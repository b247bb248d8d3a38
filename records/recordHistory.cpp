#include "records/recordHistory.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "decompress/compressionKind.h"
#include "decompress/decompressor.h"
#include "records/recordInput.h"
#include "records/recordLine.h"

namespace {

// Lines looked at for a file's first record before it counts as having none near its start.
const int FirstRecordLines = 10000;
// The piece of a file where its first record is looked for first.
const size_t FirstPiece = 16 * 1024;

}  // namespace

const std::vector<RotatedFile>& RecordHistory::rotated() const {
  if (!listed) {
    rotated_ = rotatedFilesOf(path_);
    listed = true;
  }
  return rotated_;
}

std::vector<std::string> RecordHistory::paths() const {
  rotated();
  std::vector<std::string> paths;
  paths.reserve(rotated_.size());
  for (const RotatedFile& file : rotated_) paths.push_back(file.path);
  return paths;
}

// The first lines are read in a small piece: a compressed file is decompressed only that far.
bool RecordHistory::firstRecordTime(const std::string& path, int64_t& seconds) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool empty;
  std::unique_ptr<Decompressor> reader = Decompressor::create(compressionOfFile(fd, empty), fd);
  char piece[FirstPiece];
  size_t filled = 0;
  while (filled < sizeof piece) {
    const ssize_t n = reader ? reader->read(piece + filled, sizeof piece - filled)
                             : read(fd, piece + filled, sizeof piece - filled);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
  RecordLine record;
  for (size_t start = 0; start < filled;) {
    const char* newline = static_cast<const char*>(memchr(piece + start, '\n', filled - start));
    if (newline == nullptr) break;  // the line goes on beyond the piece
    const size_t end = static_cast<size_t>(newline - piece);
    if (record.read(piece + start, end - start) == RecordLine::Parsed) {
      seconds = record.seconds;
      return true;
    }
    start = end + 1;
  }
  return firstRecordTimeReadOn(path, seconds);
}

// No record in the first piece: the file is read on, line by line, up to a limit.
bool RecordHistory::firstRecordTimeReadOn(const std::string& path, int64_t& seconds) {
  RecordInput input(path, false);
  if (input.open() != 0) return false;
  RecordLine record;
  const char* line;
  size_t length;
  int lines = 0;
  do {
    while (input.nextLine(line, length)) {
      if (record.read(line, length) == RecordLine::Parsed) {
        seconds = record.seconds;
        return true;
      }
      if (++lines == FirstRecordLines) return false;
    }
  } while (input.fill() == RecordInput::Data);
  return false;
}

unsigned long long RecordHistory::countRecords(RecordInput& input, const RecordFilter& filter,
                                               unsigned long long enough) {
  RecordLine record;
  const char* line;
  size_t length;
  unsigned long long found = 0;
  do {
    while (input.nextLine(line, length)) {
      if (record.read(line, length) == RecordLine::Parsed && filter.passes(record) &&
          ++found >= enough) {
        return found;
      }
    }
  } while (input.fill() == RecordInput::Data);
  return found;
}

// File k's records were received after those of file k - 1 and before those of file k + 1.
// With lateness and a clock ahead each at most T, a record of file k has a time of at least
// first(k) - T (the file's first record was received no later than any other, and no record
// is more than T older than its receipt), and of at most min(modified(k), receipt of
// first(k + 1)) + T, where that receipt is at most first(k + 1) + T.
bool RecordHistory::keepWithin(int64_t since, int64_t until) {
  const int64_t T = ToleranceSeconds;
  const size_t count = rotated().size();
  std::vector<int64_t> first(count + 1);
  std::vector<bool> known(count + 1);
  for (size_t k = 0; k < count; ++k) known[k] = firstRecordTime(rotated_[k].path, first[k]);
  known[count] = firstRecordTime(path_, first[count]);
  std::vector<RotatedFile> kept;
  for (size_t k = 0; k < count; ++k) {
    const RotatedFile& file = rotated_[k];
    // A file never looked at (its stat failed) has no time: it is read, and says why it fails.
    if (!known[k] || file.modified == 0) {
      kept.push_back(file);
      continue;
    }
    const int64_t earliest = first[k] - T;
    int64_t latest = file.modified + T;
    if (known[k + 1] && first[k + 1] + 2 * T < latest) latest = first[k + 1] + 2 * T;
    if (latest < since || earliest > until) continue;
    kept.push_back(file);
  }
  rotated_.swap(kept);
  return !known[count] || first[count] - T <= until;
}

off_t RecordHistory::keepLast(unsigned long long needed, const RecordFilter& filter,
                              RecordTail& finder) {
  size_t from = rotated().size();
  unsigned long long found = 0;
  off_t start = 0;
  while (from > 0 && found < needed) {
    --from;
    start = 0;
    RecordInput input(rotated_[from].path, false);
    if (input.open() != 0) continue;  // read all the same, to say why it fails
    struct stat info;
    if (input.kind() == RecordInput::RegularFile && fstat(input.descriptor(), &info) == 0) {
      unsigned long long inFile = 0;
      start = finder.startOfLast(input.descriptor(), info.st_size, needed - found, true, &inFile);
      found += inFile;
    } else {
      found += countRecords(input, filter, needed - found);
    }
  }
  rotated_.erase(rotated_.begin(), rotated_.begin() + static_cast<long>(from));
  return start;
}
