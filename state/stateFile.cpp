// The file of saved read positions: its text form, the tolerant reader and the atomic writer.
#include "state/stateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <unordered_set>

#include "support/errorText.h"

namespace {

constexpr char kHeader[] = "tmsTest-state 1";
constexpr char kEnd[] = "end ";
// Two escaped paths of PATH_MAX (4096) bytes take at most 2 * 4 * 4096 bytes: a longer line
// cannot be ours and is skipped without being kept in memory.
constexpr size_t kMaxLine = 64 * 1024;
constexpr char kHex[] = "0123456789abcdef";
constexpr char kAtTheEnd[] = "every module starts at the end of its file";

std::string systemText(int code) { return ErrorText(code).c_str(); }

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

// The path with "\\" for a backslash and "\xHH" for every byte that is not printable ASCII
// or is a blank; "-" for the empty path, which leaves "\x2d" for the path "-".
void appendEscaped(std::string& out, const std::string& path) {
  if (path.empty()) {
    out += '-';
    return;
  }
  if (path == "-") {
    out += "\\x2d";
    return;
  }
  for (const char byte : path) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c == '\\') {
      out += "\\\\";
    } else if (c > ' ' && c < 0x7f) {
      out += byte;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of appendEscaped; false for anything appendEscaped cannot have written, so that
// a damaged field is caught instead of turning into a wrong path.
bool unescape(const char* begin, const char* end, std::string& path) {
  path.clear();
  if (end - begin == 1 && *begin == '-') return true;
  for (const char* p = begin; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      if (end - p >= 2 && p[1] == '\\') {
        path += '\\';
        p += 1;
      } else if (end - p >= 4 && p[1] == 'x' && hexDigit(p[2]) >= 0 && hexDigit(p[3]) >= 0) {
        path += static_cast<char>(hexDigit(p[2]) * 16 + hexDigit(p[3]));
        p += 3;
      } else {
        return false;
      }
    } else if (c > ' ' && c < 0x7f) {
      path += *p;
    } else {
      return false;
    }
  }
  return !path.empty();  // the empty path is "-", never an empty field
}

// Only plain decimal digits that fit: no sign, no blank, no empty field.
bool parseNumber(const char* begin, const char* end, uint64_t& value) {
  if (begin == end) return false;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  const std::from_chars_result r = std::from_chars(begin, end, value);
  return r.ec == std::errc() && r.ptr == end;
}

struct Field {
  const char* begin;
  const char* end;
};

// Splits [begin, end) at single blanks into exactly count fields.
bool splitFields(const char* begin, const char* end, Field* fields, int count) {
  for (int i = 0; i < count; ++i) {
    const char* blank = static_cast<const char*>(std::memchr(begin, ' ', end - begin));
    const char* fieldEnd = i + 1 < count ? blank : end;
    if (i + 1 < count && blank == nullptr) return false;
    if (i + 1 == count && blank != nullptr) return false;
    fields[i] = {begin, fieldEnd};
    begin = fieldEnd + 1;
  }
  return true;
}

// Takes the file's complete lines one at a time and keeps what it learns for the report.
class LineReader {
 public:
  explicit LineReader(std::vector<SavedPosition>& entries) : entries_(entries) {}

  // A complete line without its newline; tooLong when it was longer than kMaxLine and only
  // its start is in [begin, end).  False when the rest of the file is not worth reading.
  bool take(const char* begin, const char* end, bool tooLong) {
    ++lineNumber_;
    if (lineNumber_ == 1) {
      headerGood_ = !tooLong && std::string(begin, end) == kHeader;
      return headerGood_;
    }
    if (ended_) {
      badLine();
      return true;
    }
    const size_t endLength = sizeof kEnd - 1;
    if (!tooLong && size_t(end - begin) > endLength && std::memcmp(begin, kEnd, endLength) == 0 &&
        parseNumber(begin + endLength, end, announced_)) {
      ended_ = true;
      return true;
    }
    ++entryLines_;
    if (tooLong || !entry(begin, end)) badLine();
    return true;
  }

  int lines() const { return lineNumber_; }
  bool headerGood() const { return headerGood_; }
  bool ended() const { return ended_; }
  bool countAgrees() const { return announced_ == entryLines_; }
  uint64_t announced() const { return announced_; }
  uint64_t entryLines() const { return entryLines_; }
  int badLines() const { return badLines_; }
  int firstBadLine() const { return firstBadLine_; }

 private:
  bool entry(const char* begin, const char* end) {
    Field fields[5];
    if (!splitFields(begin, end, fields, 5)) return false;
    SavedPosition position;
    if (!parseNumber(fields[0].begin, fields[0].end, position.identity.device) ||
        !parseNumber(fields[1].begin, fields[1].end, position.identity.inode) ||
        !parseNumber(fields[2].begin, fields[2].end, position.offset) ||
        !unescape(fields[3].begin, fields[3].end, position.module) ||
        !unescape(fields[4].begin, fields[4].end, position.file)) {
      return false;
    }
    if (!modules_.insert(position.module).second) return false;  // a second entry for it
    entries_.push_back(std::move(position));
    return true;
  }

  void badLine() {
    if (badLines_++ == 0) firstBadLine_ = lineNumber_;
  }

  std::vector<SavedPosition>& entries_;
  std::unordered_set<std::string> modules_;  // the modules of entries_, to refuse a second entry
  int lineNumber_ = 0;                       // of the last line taken, from 1
  bool headerGood_ = false;
  bool ended_ = false;       // the end line has been seen
  uint64_t announced_ = 0;   // the count on the end line
  uint64_t entryLines_ = 0;  // lines between the header and the end line, good or bad
  int badLines_ = 0;         // entry lines that could not be read, and lines after the end
  int firstBadLine_ = 0;
};

}  // namespace

bool SavedPosition::operator==(const SavedPosition& other) const {
  return offset == other.offset && identity == other.identity &&
         file == other.file && module == other.module;
}

StateFile::StateFile(std::string path, std::ostream& report)
    : path_(std::move(path)), temporary_(path_ + ".tmp"), report_(report) {}

int StateFile::load(std::vector<SavedPosition>& entries) {
  entries.clear();
  written_.clear();
  const auto unusableBecause = [this](const std::string& what) {
    report_ << "tmsTest: cannot use the saved positions in " << path_ << ": " << what << "; "
            << kAtTheEnd << std::endl;
    return unusable;
  };

  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      report_ << "tmsTest: no saved positions in " << path_ << " yet; " << kAtTheEnd << std::endl;
      return noFile;
    }
    return unusableBecause(systemText(errno));
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int code = errno;
    close(fd);
    return unusableBecause(systemText(code));
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    // A named pipe opened without O_NONBLOCK would have stopped the start here.
    return unusableBecause(S_ISDIR(status.st_mode) ? systemText(EISDIR) : "not a regular file");
  }

  LineReader reader(entries);
  std::string line;  // the line being assembled, at most kMaxLine bytes of it
  bool tooLong = false;
  bool stopped = false;
  int readError = 0;
  char buffer[16 * 1024];
  uint64_t total = 0;
  while (!stopped) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = errno;
    if (n <= 0) break;
    total += n;
    const char* p = buffer;
    const char* const end = buffer + n;
    while (p < end) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* pieceEnd = newline != nullptr ? newline : end;
      const size_t room = kMaxLine - line.size();
      if (size_t(pieceEnd - p) > room) tooLong = true;
      line.append(p, std::min(size_t(pieceEnd - p), room));
      // A first line that long is no header: a big file of anything else is not read through.
      const bool noHeader = tooLong && reader.lines() == 0;
      if (newline == nullptr && !noHeader) break;
      stopped = !reader.take(line.data(), line.data() + line.size(), tooLong);
      if (stopped) break;
      line.clear();
      tooLong = false;
      p = newline + 1;
    }
  }
  close(fd);
  const bool unfinished = !stopped && (!line.empty() || tooLong);

  if (total == 0 && readError == 0) return unusableBecause("the file is empty");
  if (reader.lines() == 0) {
    return unusableBecause(readError != 0 ? systemText(readError)
                                          : "the file is cut short in its first line");
  }
  if (!reader.headerGood()) {
    return unusableBecause(std::string("its first line is not '") + kHeader + "'");
  }
  const bool cutShort = readError != 0 || unfinished || !reader.ended();
  if (!cutShort && reader.badLines() == 0 && reader.countAgrees()) {
    written_ = entries;
    return loaded;
  }

  report_ << "tmsTest: the saved positions in " << path_ << " are damaged:";
  const char* separator = " ";
  if (readError != 0) {
    report_ << separator << "reading stopped (" << systemText(readError) << ")";
    separator = ", ";
  } else if (cutShort) {
    report_ << separator << "the file is cut short";
    separator = ", ";
  }
  if (reader.badLines() > 0) {
    report_ << separator << reader.badLines() << " unreadable line"
            << (reader.badLines() == 1 ? "" : "s") << " (the first is line "
            << reader.firstBadLine() << ")";
    separator = ", ";
  }
  if (reader.ended() && !reader.countAgrees()) {
    report_ << separator << "its end line counts " << reader.announced() << ", but "
            << reader.entryLines() << " entry lines are there";
  }
  report_ << "; " << entries.size() << " kept, modules without one start at the end of their file"
          << std::endl;
  written_ = entries;
  return damaged;
}

int StateFile::save(const std::vector<SavedPosition>& entries) {
  text_.clear();
  text_ += kHeader;
  text_ += '\n';
  for (const SavedPosition& entry : entries) {
    appendNumber(text_, entry.identity.device);
    text_ += ' ';
    appendNumber(text_, entry.identity.inode);
    text_ += ' ';
    appendNumber(text_, entry.offset);
    text_ += ' ';
    appendEscaped(text_, entry.module);
    text_ += ' ';
    appendEscaped(text_, entry.file);
    text_ += '\n';
  }
  text_ += kEnd;
  appendNumber(text_, entries.size());
  text_ += '\n';

  if (writeTemporary() != 0) return -1;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int code = errno;
    unlink(temporary_.c_str());
    reportFailure("renaming", code);
    return -1;
  }
  // The directory is not flushed: until it reaches the disk a crash brings back the old file,
  // which is whole, and a flush per save would double the cost of a busy second.
  written_ = entries;
  if (failing_) {
    report_ << "tmsTest: positions saved to " << path_ << " again" << std::endl;
    failing_ = false;
  }
  return 0;
}

int StateFile::writeTemporary() {
  const int fd =
      open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    reportFailure("creating", errno);
    return -1;
  }
  const char* step = nullptr;
  int code = 0;
  const char* p = text_.data();
  size_t left = text_.size();
  while (left > 0 && step == nullptr) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      step = "writing";
      code = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (step == nullptr && fsync(fd) != 0) {
    step = "flushing";
    code = errno;
  }
  // close may report a failed write that a network file system deferred.
  if (close(fd) != 0 && step == nullptr) {
    step = "closing";
    code = errno;
  }
  if (step == nullptr) return 0;
  unlink(temporary_.c_str());
  reportFailure(step, code);
  return -1;
}

void StateFile::reportFailure(const char* step, int code) {
  if (failing_) return;
  failing_ = true;
  report_ << "tmsTest: cannot save positions to " << path_ << ": " << step << " " << temporary_
          << ": " << ErrorText(code) << "; forwarding goes on" << std::endl;
}

int StateFile::saveIfDue(const std::vector<SavedPosition>& entries, int64_t nowMs) {
  if (entries == written_) return 0;
  if (!saveGate.takeIfDue(nowMs)) return 0;
  return save(entries) == 0 ? 1 : -1;
}
