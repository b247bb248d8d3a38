#include "records/recordInput.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decompress/compressionKind.h"
#include "support/errorText.h"
#include "support/monotonicClock.h"

RecordInput::RecordInput(const std::string& path, bool follow, std::ostream* notes)
    : path_(path), follow(follow), notes(notes) {}

RecordInput::~RecordInput() {
  if (fd > 0) close(fd);  // standard input is left open
}

void RecordInput::readBefore(const std::vector<std::string>& paths, off_t firstStart) {
  earlier = paths;
  nextEarlier = 0;
  earlierStart = firstStart;
}

bool RecordInput::decompressorFor(int descriptor, const std::string& name,
                                  std::unique_ptr<Decompressor>& reader) {
  bool empty;
  const Compression content = compressionOfFile(descriptor, empty);
  const Compression named = compressionOfName(name);
  if (content == Compression::None) {
    if (named == Compression::None) return true;
    problems_.push_back({name, empty ? std::string("empty, not ") + compressionName(named) + " data"
                                     : std::string("named as ") + compressionName(named) +
                                           " data, but not compressed"});
    return false;
  }
  if (!compressionIsRead(content)) {
    problems_.push_back({name, std::string("compressed with ") + compressionName(content) +
                                   ", which tmsRecords does not read"});
    return false;
  }
  reader = Decompressor::create(content, descriptor);
  return true;
}

bool RecordInput::openNextEarlier() {
  while (nextEarlier < earlier.size()) {
    const bool first = nextEarlier == 0;
    std::unique_ptr<RecordInput> input(new RecordInput(earlier[nextEarlier++], false));
    int error = input->open();
    if (error == 0 && first && earlierStart > 0 && input->kind() == RegularFile) {
      error = input->startAt(earlierStart);
    }
    takeProblems(*input);  // compressed in a way not read, say
    if (error != 0) {
      problems_.push_back({input->path(), ErrorText(error).c_str()});
      continue;
    }
    earlierInput = std::move(input);
    return true;
  }
  return false;
}

RecordInput::FillResult RecordInput::fillEarlier() {
  for (;;) {
    if (!earlierInput && !openNextEarlier()) return Ended;
    const FillResult result = earlierInput->fill();
    takeProblems(*earlierInput);
    if (result != Ended) return result;
    tooLong_ += earlierInput->tooLong();
    earlierInput.reset();
  }
}

void RecordInput::takeProblems(RecordInput& nested) {
  for (Problem& problem : nested.problems_) problems_.push_back(std::move(problem));
  nested.problems_.clear();
}

unsigned long long RecordInput::tooLong() const {
  unsigned long long count = tooLong_;
  if (earlierInput) count += earlierInput->tooLong();
  for (const Renamed& file : renamed) count += file.input->tooLong();
  return count;
}

ssize_t RecordInput::readSome(char* into, size_t size) {
  if (ownUnreadable) return 0;
  if (ownDecompressor) {
    const ssize_t n = ownDecompressor->read(into, size);
    if (n < 0) {
      problems_.push_back({path_, ownDecompressor->problem()});
      ownUnreadable = true;
      filled = start;  // the line the failure cut is no line
      return 0;
    }
    return n;
  }
  return read(fd, into, size);
}

int RecordInput::open() {
  buffer.resize(BufferSize);
  if (path_ == "-") {
    kind_ = Stream;
    fd = 0;
    return 0;
  }
  struct stat info;
  if (stat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) kind_ = NamedPipe;
  return openPath(kind_ == NamedPipe && !follow);
}

int RecordInput::openPath(bool wait) {
  // A pipe that is followed must not block the open until a writer comes; it is read only when
  // poll says so.
  const int flags = O_RDONLY | O_CLOEXEC | (wait || kind_ != NamedPipe ? 0 : O_NONBLOCK);
  int opened;
  do {
    opened = ::open(path_.c_str(), flags);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno;
  struct stat info;
  if (fstat(opened, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {  // opens, but every read would fail
      close(opened);
      return EISDIR;
    }
    device = info.st_dev;
    inode = info.st_ino;
    if (kind_ == RegularFile && !S_ISREG(info.st_mode)) kind_ = Stream;  // a device, say
  }
  fd = opened;
  offset = 0;
  if (kind_ == RegularFile) {
    // Told by its content: a compressed file is decompressed, and it is not followed (it does
    // not grow).
    std::unique_ptr<Decompressor> reader;
    ownUnreadable = !decompressorFor(fd, path_, reader);
    if (reader || ownUnreadable) kind_ = CompressedFile;
    ownDecompressor = std::move(reader);
  }
  return 0;
}

int RecordInput::startAt(off_t at) {
  if (kind_ != RegularFile || fd < 0) return ESPIPE;
  if (lseek(fd, at, SEEK_SET) < 0) return errno;
  offset = at;
  restart();
  return 0;
}

// Drops what was read of the old file (or of a file that was cut) and reads from the start.
void RecordInput::restart() {
  start = scanned = filled = 0;
  skipping = false;
  atEnd = false;
}

bool RecordInput::nextLine(const char*& line, size_t& length) {
  if (earlierInput && earlierInput->nextLine(line, length)) return true;
  for (const Renamed& file : renamed) {
    if (file.input->nextLine(line, length)) return true;
  }
  for (;;) {
    char* const base = buffer.data();
    char* newline =
        static_cast<char*>(memchr(base + start + scanned, '\n', filled - start - scanned));
    if (newline == nullptr) {
      scanned = filled - start;
      if (!atEnd || start == filled) return false;
      // The input ended without a last newline: what is left is the last line.
      newline = base + filled;
    }
    const size_t lineStart = start;
    start = static_cast<size_t>(newline - base) + (newline < base + filled ? 1 : 0);
    scanned = 0;
    if (skipping) {  // the end of a line that was too long
      skipping = false;
      continue;
    }
    line = base + lineStart;
    length = static_cast<size_t>(newline - base) - lineStart;
    return true;
  }
}

RecordInput::FillResult RecordInput::fill() {
  if (ended) return Ended;
  if (earlierInput || nextEarlier < earlier.size()) {
    const FillResult result = fillEarlier();
    if (result != Ended) return result;
  }
  if (atEnd) {  // the unfinished last line was handed out
    atEnd = false;
    if (!replaced) {
      ended = true;
      return Ended;
    }
  }
  if (!renamed.empty() && fillRenamed()) return Data;
  // Keep the unfinished line, moved to the front, and read behind it.
  if (start > 0) {
    memmove(buffer.data(), buffer.data() + start, filled - start);
    filled -= start;
    start = 0;
  }
  if (filled == buffer.size()) {
    // One line fills the whole buffer: drop it up to its newline.
    if (!skipping) ++tooLong_;
    skipping = true;
    filled = scanned = 0;
  }
  if (follow && (kind_ == NamedPipe || kind_ == Stream)) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return Waiting;
  }
  const ssize_t n = readSome(buffer.data() + filled, buffer.size() - filled);
  if (n > 0) {
    filled += static_cast<size_t>(n);
    offset += n;
    return Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Waiting;
  if (n < 0) {  // said in problems(); the input ends here
    problems_.push_back({path_, ErrorText(errno).c_str()});
    filled = start;  // the line the failure cut is no line
  }
  // The end of what there is now.
  if (follow && kind_ == RegularFile && n == 0) {
    if (!replaced) return Waiting;
    return switchToNewFile() ? fill() : Waiting;
  }
  if (follow && kind_ == NamedPipe && n == 0) {
    // The writer closed the pipe (the system log restarted, say): wait for the next one.
    close(fd);
    fd = -1;
    if (openPath(false) != 0) {
      ended = true;
      return Ended;
    }
    restart();
    return Waiting;
  }
  atEnd = true;
  if (start < filled && !skipping) return Data;
  ended = true;
  return Ended;
}

// The writer may go on writing into the renamed file for a while (rsyslogd until it has handled
// the HUP that logrotate sends after the rename): the open file is kept, with what was read of
// it and its unfinished line, and read beside the new one until its writer has let go.
bool RecordInput::switchToNewFile() {
  const int old = fd;
  const off_t oldOffset = offset;
  if (openPath(false) != 0) {
    fd = old;  // gone again already: look once more at the next round
    offset = oldOffset;
    return false;
  }
  std::unique_ptr<RecordInput> previous(new RecordInput(path_ + " (renamed)", true, nullptr));
  previous->kind_ = RegularFile;
  previous->fd = old;
  previous->offset = oldOffset;
  previous->buffer.swap(buffer);
  previous->start = start;
  previous->scanned = scanned;
  previous->filled = filled;
  previous->skipping = skipping;
  buffer.resize(BufferSize);
  restart();
  replaced = false;
  renamed.push_back(Renamed{std::move(previous), monotonicMilliseconds(), 0});
  if (notes != nullptr) *notes << "tmsRecords: " << path_ << ": following the new file\n";
  return true;
}

// A renamed file is let go once nothing has come to it for RenamedQuietMilliseconds while the
// new file has grown since it last did: its writer has moved to the new file.  Then it is read to
// its end, its unfinished last line a line.
bool RecordInput::fillRenamed() {
  bool data = false;
  const int64_t now = monotonicMilliseconds();
  struct stat own;
  const off_t ownSize = fstat(fd, &own) == 0 ? own.st_size : 0;
  for (size_t i = 0; i < renamed.size();) {
    Renamed& file = renamed[i];
    const FillResult result = file.input->fill();
    takeProblems(*file.input);
    if (result == Data) {
      data = true;
      file.lastData = now;
      file.newSizeThen = ownSize;
    } else if (result == Ended) {
      tooLong_ += file.input->tooLong();
      renamed.erase(renamed.begin() + static_cast<long>(i));
      if (notes != nullptr) *notes << "tmsRecords: " << path_ << ": renamed file read to its end\n";
      continue;
    } else if (file.input->follow && now - file.lastData >= RenamedQuietMilliseconds &&
               ownSize > file.newSizeThen) {
      file.input->follow = false;  // its next fill reads what is left, then ends
      data = true;
    }
    ++i;
  }
  return data;
}

bool RecordInput::checkReplaced() {
  if (!follow || kind_ != RegularFile || ended || fd < 0) return false;
  struct stat open, named;
  if (fstat(fd, &open) == 0 && open.st_size < offset) {
    // Cut (truncated, or copied and truncated): what was read is gone; start again.
    if (lseek(fd, 0, SEEK_SET) == 0) {
      offset = 0;
      restart();
      if (notes != nullptr) *notes << "tmsRecords: " << path_ << ": file truncated\n";
      return true;
    }
  }
  if (replaced) return true;
  if (stat(path_.c_str(), &named) != 0) return false;  // no file there yet: keep the old one
  if (named.st_dev == device && named.st_ino == inode) return false;
  replaced = true;
  return true;
}
