// The file of where each module stands: its text form (version 2, and version 1 read), the
// tolerant reader, the lock, the atomic writer and the update in place.
#include "state/stateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ostream>
#include <unordered_set>

#include "support/errorText.h"

namespace {

constexpr char kHeader[] = "tmsTest-state 2";
constexpr char kHeaderV1[] = "tmsTest-state 1";
constexpr char kHeaderStart[] = "tmsTest-state ";
constexpr char kEnd[] = "end ";
constexpr char kModule[] = "module ";
constexpr char kFile[] = "file ";
// Three escaped values of PATH_MAX (4096) bytes take at most 3 * 4 * 4096 bytes: a longer line
// cannot be ours and is skipped without being kept in memory.
constexpr size_t kMaxLine = 64 * 1024;
// A file read whole up to this size is kept to be updated in place; a larger one is written
// whole at the first save.
constexpr size_t kMaxKeptText = 4 * 1024 * 1024;
constexpr char kHex[] = "0123456789abcdef";
constexpr char kAtTheEnd[] = "every module starts at the end of its file";
constexpr int kOffsetWidth = 20;
constexpr int kTailWidth = 2 * ContentCheck::TailBytes;
constexpr char kTailPad = '.';
// A "file" line's start up to its tail's end stays within one block of this size.
constexpr size_t kBlock = 512;
constexpr size_t kFixedPart = sizeof kFile - 1 + kOffsetWidth + 1 + kTailWidth;
static_assert(kFixedPart < kBlock, "a file line's fixed part fits a block");

std::string systemText(int code) { return ErrorText(code).c_str(); }

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

void appendFixedNumber(std::string& out, uint64_t value) {
  char digits[kOffsetWidth];
  for (int i = kOffsetWidth - 1; i >= 0; --i) {
    digits[i] = char('0' + value % 10);
    value /= 10;
  }
  out.append(digits, kOffsetWidth);
}

// The bytes with "\\" for a backslash and "\xHH" for every byte that is not printable ASCII
// or is a blank; "-" for no bytes, which leaves "\x2d" for the value "-".
void appendEscaped(std::string& out, const char* bytes, size_t length) {
  if (length == 0) {
    out += '-';
    return;
  }
  if (length == 1 && bytes[0] == '-') {
    out += "\\x2d";
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c > ' ' && c < 0x7f) {
      out += bytes[i];
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

void appendEscaped(std::string& out, const std::string& value) {
  appendEscaped(out, value.data(), value.size());
}

void appendTail(std::string& out, const ContentCheck& check) {
  const int length = std::min<int>(check.tailLength, ContentCheck::TailBytes);
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(check.tail[i]);
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  out.append(size_t(kTailWidth - 2 * length), kTailPad);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of appendEscaped; false for anything appendEscaped cannot have written, so that
// a damaged field is caught instead of turning into a wrong value.
bool unescape(const char* begin, const char* end, std::string& value) {
  value.clear();
  if (end - begin == 1 && *begin == '-') return true;
  for (const char* p = begin; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      if (end - p >= 2 && p[1] == '\\') {
        value += '\\';
        p += 1;
      } else if (end - p >= 4 && p[1] == 'x' && hexDigit(p[2]) >= 0 && hexDigit(p[3]) >= 0) {
        value += static_cast<char>(hexDigit(p[2]) * 16 + hexDigit(p[3]));
        p += 3;
      } else {
        return false;
      }
    } else if (c > ' ' && c < 0x7f) {
      value += *p;
    } else {
      return false;
    }
  }
  return !value.empty();  // no bytes is "-", never an empty field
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

// An offset a file can have: at most what int64_t holds.
bool parseOffset(const char* begin, const char* end, int64_t& offset) {
  uint64_t value = 0;
  if (!parseNumber(begin, end, value) || value > uint64_t(INT64_MAX)) return false;
  offset = int64_t(value);
  return true;
}

bool parseTail(const char* begin, const char* end, ContentCheck& check) {
  if (end - begin != kTailWidth) return false;
  int length = 0;
  while (length < ContentCheck::TailBytes && hexDigit(begin[2 * length]) >= 0 &&
         hexDigit(begin[2 * length + 1]) >= 0) {
    check.tail[length] = char(hexDigit(begin[2 * length]) * 16 + hexDigit(begin[2 * length + 1]));
    ++length;
  }
  for (const char* p = begin + 2 * length; p < end; ++p) {
    if (*p != kTailPad) return false;
  }
  check.tailLength = uint8_t(length);
  return true;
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

bool startsWith(const char* begin, const char* end, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return size_t(end - begin) >= length && std::memcmp(begin, prefix, length) == 0;
}

// Takes the file's complete lines one at a time and keeps what it learns for the report.
class LineReader {
 public:
  explicit LineReader(std::vector<ModuleStanding>& entries) : entries_(entries) {}

  // A complete line without its newline; tooLong when it was longer than kMaxLine and only
  // its start is in [begin, end).  False when the rest of the file is not worth reading.
  bool take(const char* begin, const char* end, bool tooLong) {
    ++lineNumber_;
    if (lineNumber_ == 1) {
      const std::string first(begin, end);
      version_ = tooLong ? 0 : first == kHeader ? 2 : first == kHeaderV1 ? 1 : 0;
      laterVersion_ = version_ == 0 && !tooLong && startsWith(begin, end, kHeaderStart);
      return version_ != 0;
    }
    if (!tooLong && version_ == 2 && std::all_of(begin, end, [](char c) { return c == ' '; })) {
      return true;  // padding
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
    const bool good = !tooLong && (version_ == 1 ? entryV1(begin, end) : lineV2(begin, end));
    if (!good) badLine();
    return true;
  }

  int lines() const { return lineNumber_; }
  int version() const { return version_; }
  bool laterVersion() const { return laterVersion_; }
  bool ended() const { return ended_; }
  bool countAgrees() const { return announced_ == entryLines_; }
  uint64_t announced() const { return announced_; }
  uint64_t entryLines() const { return entryLines_; }
  int badLines() const { return badLines_; }
  int firstBadLine() const { return firstBadLine_; }

 private:
  bool entryV1(const char* begin, const char* end) {
    Field fields[5];
    if (!splitFields(begin, end, fields, 5)) return false;
    ModuleStanding standing;
    KeptFile file;
    if (!parseNumber(fields[0].begin, fields[0].end, file.position.file.device) ||
        !parseNumber(fields[1].begin, fields[1].end, file.position.file.inode) ||
        !parseOffset(fields[2].begin, fields[2].end, file.position.offset) ||
        !unescape(fields[3].begin, fields[3].end, standing.module) ||
        !unescape(fields[4].begin, fields[4].end, file.path)) {
      return false;
    }
    if (!modules_.insert(standing.module).second) return false;  // a second entry for it
    standing.files.push_back(std::move(file));
    entries_.push_back(std::move(standing));
    return true;
  }

  bool lineV2(const char* begin, const char* end) {
    if (startsWith(begin, end, kModule)) {
      inModule_ = moduleLine(begin + sizeof kModule - 1, end);
      return inModule_;
    }
    // A file line belongs to the good module line before it.
    return startsWith(begin, end, kFile) && inModule_ &&
           fileLine(begin + sizeof kFile - 1, end, entries_.back());
  }

  bool moduleLine(const char* begin, const char* end) {
    Field fields[2];
    if (!splitFields(begin, end, fields, 2)) return false;
    ModuleStanding standing;
    if (!(fields[0].end - fields[0].begin == 1 && *fields[0].begin == '-')) {
      uint64_t night = 0;
      if (!parseNumber(fields[0].begin, fields[0].end, night) || night > uint64_t(LONG_MAX)) {
        return false;
      }
      standing.waitingNight = long(night);
    }
    if (!unescape(fields[1].begin, fields[1].end, standing.module)) return false;
    if (!modules_.insert(standing.module).second) return false;  // a second entry for it
    entries_.push_back(std::move(standing));
    return true;
  }

  static bool fileLine(const char* begin, const char* end, ModuleStanding& standing) {
    Field fields[6];
    if (!splitFields(begin, end, fields, 6)) return false;
    KeptFile file;
    std::string head;
    if (fields[0].end - fields[0].begin != kOffsetWidth ||
        !parseOffset(fields[0].begin, fields[0].end, file.position.offset) ||
        !parseTail(fields[1].begin, fields[1].end, file.check) ||
        !parseNumber(fields[2].begin, fields[2].end, file.position.file.device) ||
        !parseNumber(fields[3].begin, fields[3].end, file.position.file.inode) ||
        !unescape(fields[4].begin, fields[4].end, head) ||
        head.size() > size_t(ContentCheck::HeadBytes) ||
        !unescape(fields[5].begin, fields[5].end, file.path) ||
        file.check.tailLength > file.position.offset) {
      return false;
    }
    std::memcpy(file.check.head, head.data(), head.size());
    file.check.headLength = uint8_t(head.size());
    standing.files.push_back(std::move(file));
    return true;
  }

  void badLine() {
    if (badLines_++ == 0) firstBadLine_ = lineNumber_;
  }

  std::vector<ModuleStanding>& entries_;
  std::unordered_set<std::string> modules_;  // the modules of entries_, to refuse a second entry
  int lineNumber_ = 0;                       // of the last line taken, from 1
  int version_ = 0;                          // of the header; 0: no header this program reads
  bool laterVersion_ = false;                // the header of a version this program does not know
  bool inModule_ = false;                    // the last module line was good
  bool ended_ = false;                       // the end line has been seen
  uint64_t announced_ = 0;                   // the count on the end line
  uint64_t entryLines_ = 0;                  // lines between the header and the end line
  int badLines_ = 0;  // entry lines that could not be read, and lines after the end
  int firstBadLine_ = 0;
};

// A "file" line of entries[i].files[j] written at the same place, with the same length, for
// entries that differ from these only in offsets and tails.
bool sameShape(const std::vector<ModuleStanding>& a, const std::vector<ModuleStanding>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].module != b[i].module || a[i].waitingNight != b[i].waitingNight ||
        a[i].files.size() != b[i].files.size()) {
      return false;
    }
    for (size_t j = 0; j < a[i].files.size(); ++j) {
      const KeptFile& x = a[i].files[j];
      const KeptFile& y = b[i].files[j];
      if (x.path != y.path || x.position.file != y.position.file ||
          (x.position.offset < 0) != (y.position.offset < 0) ||
          x.check.headLength != y.check.headLength ||
          std::memcmp(x.check.head, y.check.head, x.check.headLength) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Removes the temporary files that saves of path killed before their rename left beside it.
// Only the holder of the file's lock saves, so none of them is being written.
void removeLeftTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const size_t length = std::strlen(entry->d_name);
    if (length == prefix.size() + 6 &&
        std::memcmp(entry->d_name, prefix.data(), prefix.size()) == 0) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
}

}  // namespace

void appendStateText(std::string& text, const std::vector<ModuleStanding>& entries,
                     std::vector<size_t>* fields) {
  if (fields != nullptr) fields->clear();
  text += kHeader;
  text += '\n';
  uint64_t lines = 0;
  for (const ModuleStanding& entry : entries) {
    text += kModule;
    if (entry.waitingNight >= 0) {
      appendNumber(text, uint64_t(entry.waitingNight));
    } else {
      text += '-';
    }
    text += ' ';
    appendEscaped(text, entry.module);
    text += '\n';
    ++lines;
    for (const KeptFile& file : entry.files) {
      if (!file.position.known()) continue;
      const size_t inBlock = text.size() % kBlock;
      if (inBlock + kFixedPart > kBlock) text.append(kBlock - inBlock - 1, ' ').append(1, '\n');
      text += kFile;
      if (fields != nullptr) fields->push_back(text.size());
      appendFixedNumber(text, uint64_t(file.position.offset));
      text += ' ';
      appendTail(text, file.check);
      text += ' ';
      appendNumber(text, file.position.file.device);
      text += ' ';
      appendNumber(text, file.position.file.inode);
      text += ' ';
      appendEscaped(text, file.check.head,
                    std::min<size_t>(file.check.headLength, ContentCheck::HeadBytes));
      text += ' ';
      appendEscaped(text, file.path);
      text += '\n';
      ++lines;
    }
  }
  text += kEnd;
  appendNumber(text, lines);
  text += '\n';
}

StateFile::StateFile(std::string path, std::ostream& report)
    : path_(std::move(path)), temporary_(path_ + ".tmp.XXXXXX"), report_(report) {
  // A new file gets the mode open(2) would give it; mkstemp alone makes it private.
  const mode_t mask = umask(0);
  umask(mask);
  mode_ = 0644 & ~mask;
}

StateFile::~StateFile() {
  if (fd_ >= 0) close(fd_);
}

// Opens the file at path_ and locks it: 0 with fd set, or inUse, or a positive errno (making
// set when it is the making of a missing file that failed).  A file that is missing is made, so
// that it is locked from the start: a second program told the same path finds it in use, and
// nothing is ever written to a path whose file this program does not hold locked.
int StateFile::openLocked(int& fd, bool& created, bool& making) {
  fd = -1;
  created = false;
  making = false;
  // The lock is on the file: one that was renamed away after it was opened (another program
  // saving just then) is not the file any more, and the one now there is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fdWritable_ = true;
    bool throughLink = false;
    int opened = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0 && errno == ENOENT) {
      opened = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_);
      created = opened >= 0;
      if (opened < 0 && errno == EEXIST) {
        struct stat link;
        const bool isLink = lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        if (!isLink) continue;  // made by another just now
        // A link to a file not made yet: the file is made where it points, as a link to a file
        // that is there is followed.  Two programs make and open the same file there, and its
        // lock decides between them.  (The first save puts a file in place of the link.)
        throughLink = true;
        opened = open(path_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_);
      }
      if (opened < 0) {
        making = true;
        return errno;
      }
    }
    if (opened < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
      fdWritable_ = false;
      opened = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    if (opened < 0) return errno;
    struct stat status;
    if (fstat(opened, &status) != 0) {
      const int code = errno;
      close(opened);
      return code;
    }
    if (!S_ISREG(status.st_mode)) {
      fd = opened;  // not a file: the caller says what it is; nothing to lock
      return 0;
    }
    if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      close(opened);
      return code == EWOULDBLOCK ? inUse : code;
    }
    struct stat now;
    if (stat(path_.c_str(), &now) == 0 && now.st_dev == status.st_dev &&
        now.st_ino == status.st_ino) {
      fd = opened;
      // Made through the link just now, or by another program that ended before its first
      // save: either way no positions yet.
      if (throughLink && status.st_size == 0) created = true;
      removeLeftTemporaries(path_);
      return 0;
    }
    close(opened);
    created = false;
  }
  return EAGAIN;
}

// What a symbolic link at path names, or "" when path is none.
std::string StateFile::linkTarget() const {
  char target[4096];
  const ssize_t n = readlink(path_.c_str(), target, sizeof target);
  if (n <= 0 || size_t(n) >= sizeof target) return "";
  return std::string(target, size_t(n));
}

int StateFile::load(std::vector<ModuleStanding>& entries) {
  entries.clear();
  inFile_.clear();
  synced_.clear();
  fileText_.clear();
  inPlace_ = false;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // somethingThere: the path names something, which is left as it is.
  const auto unusableBecause = [this](const std::string& what, bool somethingThere = true) {
    report_ << "tmsTest: cannot use the saved positions in " << path_ << ": " << what << "; "
            << (somethingThere ? "it is left as it is, " : "") << "positions are not kept, and "
            << kAtTheEnd << std::endl;
    return unusable;
  };

  int fd = -1;
  bool created = false;
  bool making = false;
  const int opened = openLocked(fd, created, making);
  if (opened == inUse) {
    report_ << "tmsTest: the saved positions in " << path_
            << " are in use by another running tmsTest; one program per state file" << std::endl;
    return inUse;
  }
  if (opened != 0 && making) {
    // Running on and making the file later would leave it unlocked until then, long enough for
    // a second program on the same path to start and send every line again.
    const std::string target = linkTarget();
    if (!target.empty()) {
      return unusableBecause("it is a symbolic link to " + target +
                             ", which cannot be made: " + systemText(opened));
    }
    return unusableBecause("there is no file and none can be made: " + systemText(opened), false);
  }
  if (opened != 0) return unusableBecause(systemText(opened));
  if (created) {
    adoptFile(fd, entries);
    report_ << "tmsTest: no saved positions in " << path_ << " yet; " << kAtTheEnd << std::endl;
    return noFile;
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
    if (total <= kMaxKeptText) fileText_.append(buffer, size_t(n));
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
  const bool unfinished = !stopped && (!line.empty() || tooLong);

  if (total == 0 && readError == 0) {
    // Empty: made by a start that ended before its first save, or by hand.  Ours to write.
    adoptFile(fd, entries);
    report_ << "tmsTest: no saved positions in " << path_ << ": the file is empty; " << kAtTheEnd
            << std::endl;
    return noFile;
  }
  if (reader.lines() == 0 || reader.version() == 0) {
    close(fd);
    fileText_.clear();
    if (reader.lines() == 0) {
      return unusableBecause(readError != 0 ? systemText(readError)
                                            : "the file is cut short in its first line");
    }
    if (reader.laterVersion()) {
      return unusableBecause("it is the state file of a later version of the program");
    }
    return unusableBecause(std::string("it is not a state file (its first line is not '") +
                           kHeader + "')");
  }
  adoptFile(fd, entries);
  const bool cutShort = readError != 0 || unfinished || !reader.ended();
  // A version 1 file is not updated in place: its text is not what adoptFile expects, and the
  // first save writes the current version.
  if (!cutShort && reader.badLines() == 0 && reader.countAgrees()) return loaded;
  inPlace_ = false;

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
  return damaged;
}

// fd (locked, holding what load read) becomes the file: what it holds is entries; it takes
// updates in place when its text is exactly what this program writes for them.
void StateFile::adoptFile(int fd, const std::vector<ModuleStanding>& entries) {
  fd_ = fd;
  inFile_ = entries;
  synced_ = entries;
  text_.clear();
  appendStateText(text_, entries, &fieldAt_);
  inPlace_ = fdWritable_ && text_ == fileText_;
  if (!inPlace_) fileText_.clear();
}

int StateFile::save(const std::vector<ModuleStanding>& entries) {
  if (!writable()) return -1;
  text_.clear();
  appendStateText(text_, entries, &fieldAt_);

  int fd = -1;
  if (writeTemporary(fd) != 0) return -1;
  // Locked before it is in place: whoever opens the path from now on finds it locked.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(fd);
    unlink(temporary_.c_str());
    reportFailure("locking", path_ + ".tmp.*", code);
    return -1;
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int code = errno;
    close(fd);
    unlink(temporary_.c_str());
    reportFailure("renaming", path_ + ".tmp.*", code);
    return -1;
  }
  // The directory is not flushed: until it reaches the disk a crash brings back the old file,
  // which is whole, and a flush per save would double the cost of a busy second.
  if (fd_ >= 0) close(fd_);  // the old file's lock goes with it
  fd_ = fd;
  fdWritable_ = true;
  fileText_.assign(text_);  // both keep their room for the next save
  inPlace_ = true;
  inFile_ = entries;
  synced_ = entries;
  if (failing_) {
    report_ << "tmsTest: positions saved to " << path_ << " again" << std::endl;
    failing_ = false;
  }
  return 0;
}

int StateFile::writeTemporary(int& fd) {
  temporary_.assign(path_).append(".tmp.XXXXXX");
  fd = mkostemp(&temporary_[0], O_CLOEXEC);
  if (fd < 0) {
    reportFailure("creating", path_ + ".tmp.*", errno);
    return -1;
  }
  const char* step = nullptr;
  int code = 0;
  if (fchmod(fd, mode_) != 0) {
    step = "setting the mode of";
    code = errno;
  }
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
  if (step == nullptr) return 0;
  // close may report a failed write that a network file system deferred; the file is dropped
  // either way.
  close(fd);
  fd = -1;
  unlink(temporary_.c_str());
  reportFailure(step, path_ + ".tmp.*", code);
  return -1;
}

void StateFile::reportFailure(const char* step, const std::string& file, int code) {
  if (failing_) return;
  failing_ = true;
  report_ << "tmsTest: cannot save positions to " << path_ << ": " << step << " " << file << ": "
          << ErrorText(code) << "; forwarding goes on" << std::endl;
}

int StateFile::saveIfDue(const std::vector<ModuleStanding>& entries, int64_t nowMs) {
  if (!writable() || entries == synced_) return 0;
  if (!saveGate.takeIfDue(nowMs)) return 0;
  return save(entries) == 0 ? 1 : -1;
}

int StateFile::updateInPlace(const std::vector<ModuleStanding>& entries) {
  if (!inPlace_ || entries == inFile_) return 0;
  if (!sameShape(entries, inFile_)) return 0;
  // Only the fields that moved are formatted, into the copy of the file's text; one write then
  // covers them all, from the first to the last.
  size_t first = fileText_.size(), last = 0;
  size_t field = 0;  // the index of the file line in fieldAt_
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = 0; j < entries[i].files.size(); ++j) {
      const KeptFile& now = entries[i].files[j];
      const KeptFile& was = inFile_[i].files[j];
      if (!now.position.known()) continue;  // not written (nor was it: the same shape)
      const size_t at = fieldAt_[field++];
      if (now.position.offset == was.position.offset &&
          now.check.tailLength == was.check.tailLength &&
          std::memcmp(now.check.tail, was.check.tail, now.check.tailLength) == 0) {
        continue;
      }
      field_.clear();
      appendFixedNumber(field_, uint64_t(now.position.offset));
      field_ += ' ';
      appendTail(field_, now.check);
      std::memcpy(&fileText_[at], field_.data(), field_.size());
      first = std::min(first, at);
      last = std::max(last, at + field_.size());
    }
  }
  inFile_ = entries;
  if (first >= last) return 0;
  const ssize_t n = pwrite(fd_, fileText_.data() + first, last - first, off_t(first));
  if (n != ssize_t(last - first)) {
    // What the file holds is not known now: the next save writes it whole.
    const int code = n < 0 ? errno : ENOSPC;
    inPlace_ = false;
    reportFailure("updating", path_, code);
    return -1;
  }
  return 1;
}
