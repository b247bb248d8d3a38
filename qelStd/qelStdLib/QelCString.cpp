// The string class.  Every change that can shrink or grow the characters ends with
// fitMemory(), which keeps the storage close to the length without copying twice for the
// same length.
#include "qelStd/qelStdLib/QelCString.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <ostream>

static const char rcsId[] = "$Id: QelCString.cpp 1.1 $";
[[maybe_unused]] __attribute__((used)) static const char* const use_rcsId = rcsId;

namespace {

// toupper and tolower take the byte as unsigned: a negative char is not a valid argument.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

struct CaseInsensitiveEquals {
  bool operator()(char a, char b) const { return upper(a) == upper(b); }
};

struct ToLower {
  char operator()(char c) const { return lower(c); }
};

struct ToUpper {
  char operator()(char c) const { return upper(c); }
};

inline unsigned toIndex(size_t pos) {
  return pos == std::string::npos ? QEL_NPOS : static_cast<unsigned>(pos);
}

inline int lengthDifference(size_t a, size_t b) {
  return static_cast<int>(static_cast<long long>(a) - static_cast<long long>(b));
}

// Exact order: bytes compared unsigned, the first difference decides (-1 or +1), else the
// shorter string sorts first by the difference of the lengths ("ab" vs "abcd" gives -2).
int compareExact(const std::string& a, const char* b, size_t bLength) {
  const size_t n = std::min(a.size(), bLength);
  const int diff = n == 0 ? 0 : std::memcmp(a.data(), b, n);
  if (diff != 0) return diff < 0 ? -1 : 1;
  return lengthDifference(a.size(), bLength);
}

// Case-blind order: the first pair of differing upper-cased bytes decides, each taken as a
// signed byte ("abc" vs "ABD" gives 'C' - 'D' = -1), else the difference of the lengths.
int compareIgnoreCase(const std::string& a, const char* b, size_t bLength) {
  const size_t n = std::min(a.size(), bLength);
  const char* aBegin = a.data();
  const auto where = std::mismatch(aBegin, aBegin + n, b, CaseInsensitiveEquals());
  if (where.first != aBegin + n) {
    return static_cast<signed char>(upper(*where.first)) -
           static_cast<signed char>(upper(*where.second));
  }
  return lengthDifference(a.size(), bLength);
}

unsigned indexExact(const std::string& s, const char* needle, size_t needleLength, unsigned start) {
  return toIndex(s.find(needle, start, needleLength));
}

// An empty needle is found at start, except when start is the length: the search then runs
// off the end, and that case gives 0.
unsigned indexIgnoreCase(const std::string& s, const char* needle, size_t needleLength,
                         unsigned start) {
  if (start > s.size()) return QEL_NPOS;
  const char* begin = s.data();
  const char* end = begin + s.size();
  const char* found =
      std::search(begin + start, end, needle, needle + needleLength, CaseInsensitiveEquals());
  if (found == end) return needleLength == 0 ? 0 : QEL_NPOS;
  return static_cast<unsigned>(found - begin);
}

}  // namespace

QelCString::QelCString() : fittedLength(0) {}

QelCString::QelCString(const char* text) : stlString(text), fittedLength(0) {}

QelCString::QelCString(const char* p, unsigned n) : stlString(p, n), fittedLength(0) {}

QelCString::QelCString(QelSize_T size) : fittedLength(0) { stlString.reserve(size.count); }

QelCString::QelCString(const std::string& s) : stlString(s), fittedLength(0) {}

QelCString::QelCString(const QelCString& other) : stlString(other.stlString), fittedLength(0) {}

// A span that reaches past the end of its base is cut there.
QelCString::QelCString(const QelCSubString& sub) : fittedLength(0) {
  if (sub.nullFlag) return;
  const std::string& base = sub.baseString->stlString;
  if (sub.start >= base.size()) return;
  const size_t n = std::min<size_t>(sub.extent, base.size() - sub.start);
  stlString.assign(base, sub.start, n);
}

QelCString::QelCString(char ch) : stlString(1, ch), fittedLength(0) {}

QelCString::~QelCString() {}

QelCString& QelCString::operator=(const char* text) {
  stlString.assign(text);
  fitMemory();
  return *this;
}

QelCString& QelCString::operator=(const std::string& s) {
  stlString.assign(s);
  fitMemory();
  return *this;
}

QelCString& QelCString::operator=(const QelCString& other) {
  if (this == &other) return *this;
  stlString.assign(other.stlString);
  fitMemory();
  return *this;
}

QelCString& QelCString::operator+=(const char* text) { return append(text); }

QelCString& QelCString::operator+=(const QelCString& other) { return append(other); }

QelCString& QelCString::append(const char* text) {
  stlString.append(text);
  fitMemory();
  return *this;
}

QelCString& QelCString::append(const QelCString& other) {
  stlString.append(other.stlString);
  fitMemory();
  return *this;
}

char& QelCString::operator[](unsigned i) {
  QelStd::checkIndex(i, length(), true);
  return stlString[i];
}

char QelCString::operator[](unsigned i) const {
  QelStd::checkIndex(i, length(), true);
  return stlString[i];
}

QelCSubString QelCString::operator()(unsigned start, unsigned extent) {
  return QelCSubString(*this, start, extent);
}

const QelCSubString QelCString::operator()(unsigned start, unsigned extent) const {
  return QelCSubString(*this, start, extent);
}

int QelCString::compareTo(const char* text, CaseCheck mode) const {
  const size_t textLength = std::strlen(text);
  if (mode == exact) return compareExact(stlString, text, textLength);
  return compareIgnoreCase(stlString, text, textLength);
}

int QelCString::compareTo(const QelCString& other, CaseCheck mode) const {
  const std::string& o = other.stlString;
  if (mode == exact) return compareExact(stlString, o.data(), o.size());
  return compareIgnoreCase(stlString, o.data(), o.size());
}

bool QelCString::contains(const char* text, CaseCheck mode) const {
  return index(text, 0, mode) != QEL_NPOS;
}

bool QelCString::contains(const QelCString& other, CaseCheck mode) const {
  return index(other, 0, mode) != QEL_NPOS;
}

unsigned QelCString::index(const char* text, unsigned start, CaseCheck mode) const {
  const size_t textLength = std::strlen(text);
  if (mode == exact) return indexExact(stlString, text, textLength, start);
  return indexIgnoreCase(stlString, text, textLength, start);
}

unsigned QelCString::index(const QelCString& other, unsigned start, CaseCheck mode) const {
  const std::string& o = other.stlString;
  if (mode == exact) return indexExact(stlString, o.data(), o.size(), start);
  return indexIgnoreCase(stlString, o.data(), o.size(), start);
}

// The set's terminating NUL is searched for too, so the search ends at the first NUL of the
// string: in "a\0b", first("b") is QEL_NPOS.
unsigned QelCString::first(const char* set) const {
  const size_t pos = stlString.find_first_of(set, 0, std::strlen(set) + 1);
  if (pos == std::string::npos || stlString[pos] == '\0') return QEL_NPOS;
  return static_cast<unsigned>(pos);
}

unsigned QelCString::first(char ch) const {
  if (ch == '\0') return toIndex(stlString.find('\0'));
  const char set[2] = {ch, '\0'};
  const size_t pos = stlString.find_first_of(set, 0, 2);
  if (pos == std::string::npos || stlString[pos] == '\0') return QEL_NPOS;
  return static_cast<unsigned>(pos);
}

// Searching backwards, a NUL stops the search: in "a\0b", last('a') is QEL_NPOS.
unsigned QelCString::last(char ch) const {
  if (ch == '\0') return toIndex(stlString.rfind('\0'));
  const char set[2] = {ch, '\0'};
  const size_t pos = stlString.find_last_of(set, std::string::npos, 2);
  if (pos == std::string::npos || stlString[pos] == '\0') return QEL_NPOS;
  return static_cast<unsigned>(pos);
}

QelCString& QelCString::insert(unsigned pos, const QelCString& s) {
  stlString.insert(pos, s.stlString);
  fitMemory();
  return *this;
}

QelCString& QelCString::remove(unsigned pos) {
  stlString.erase(pos);
  fitMemory();
  return *this;
}

QelCString& QelCString::remove(unsigned pos, unsigned n) {
  stlString.erase(pos, n);
  fitMemory();
  return *this;
}

// A count that runs past the end (QEL_NPOS included) replaces up to the end; the standard
// string clamps it the same way.
QelCString& QelCString::replace(unsigned pos, unsigned n, const char* text) {
  stlString.replace(pos, n, text);
  fitMemory();
  return *this;
}

void QelCString::resize(unsigned n) {
  stlString.resize(n, ' ');
  fitMemory();
}

// "  ab  ": leading -> "ab  " (start 2, extent 4), trailing -> "  ab", both -> "ab".
QelCSubString QelCString::strip(StripType type, char ch) const {
  const unsigned len = length();
  unsigned firstKept = 0;
  unsigned lastKept = len - 1;  // QEL_NPOS for the empty string
  if (type != trailing) firstKept = toIndex(stlString.find_first_not_of(ch));
  if (type != leading) lastKept = toIndex(stlString.find_last_not_of(ch));
  if (firstKept == QEL_NPOS || lastKept == QEL_NPOS) return QelCSubString();
  return QelCSubString(*this, firstKept, lastKept - firstKept + 1);
}

void QelCString::toLower() {
  std::transform(stlString.begin(), stlString.end(), stlString.begin(), ToLower());
}

void QelCString::toUpper() {
  std::transform(stlString.begin(), stlString.end(), stlString.begin(), ToUpper());
}

// Takes everything the stream's buffer still holds, whatever the stream's flags say, then asks
// for one more character so that the stream shows the end of input (eof and fail).
std::istream& QelCString::readFile(std::istream& is) {
  is.width(0);
  stlString.clear();
  if (std::streambuf* buffer = is.rdbuf()) {
    char chunk[4096];
    std::streamsize got;
    while ((got = buffer->sgetn(chunk, sizeof chunk)) > 0) {
      stlString.append(chunk, static_cast<size_t>(got));
    }
  }
  is.get();
  fitMemory();
  return is;
}

std::istream& QelCString::readLine(std::istream& is, bool skipWhite) {
  is.width(0);
  if (skipWhite) is >> std::ws;
  // Emptied first so that a stream that cannot deliver leaves no stale text behind.
  stlString.clear();
  if (is.eof()) {
    // As any read at the end of input: the stream fails, so `while (s.readLine(is))` ends.
    is.setstate(std::ios::failbit);
  } else {
    std::getline(is, stlString, '\n');
  }
  fitMemory();
  return is;
}

std::istream& QelCString::readString(std::istream& is) {
  is.width(0);
  stlString.clear();
  if (is.eof()) {
    is.setstate(std::ios::failbit);
  } else {
    std::getline(is, stlString, '\0');
  }
  fitMemory();
  return is;
}

unsigned QelCString::expectedCapacity(unsigned length) {
  unsigned size = length + 29u;
  if (size > 4096u && size % 4096u != 0) {
    size = (size / 4096u + 1u) * 4096u;
  } else if (size > 128u && size % 128u != 0) {
    size = (size / 128u + 1u) * 128u;
  }
  return size - 29u;
}

namespace {

// The capacity of a string held in the standard string's own inline buffer (15 here).  Read
// before its initialisation (by another file's static initialiser) it is 0, which only costs
// the copy that the check below saves.
const unsigned InlineCapacity = static_cast<unsigned>(std::string().capacity());

}  // namespace

// Copies at most once per length: fittedLength remembers the length of the last copy, so a
// string that keeps its length (e.g. assigned "abc", then "xyz") is not copied again.  A short
// string that sits in the inline buffer would be copied into the same kind of buffer, with the
// same capacity: such a copy changes nothing and is skipped, but it counts as the copy for
// fittedLength.  The allowance of every length that fits the inline buffer is the length itself.
void QelCString::fitMemory() {
  const unsigned len = length();
  if (len == fittedLength) return;
  const unsigned held = capacity();
  if (held == InlineCapacity) {
    if (held > len) fittedLength = len;
    return;
  }
  if (held > expectedCapacity(len)) {
    std::string fitted(stlString.data(), len);
    stlString.swap(fitted);
    fittedLength = len;
  }
}

bool operator==(const QelCString& a, const char* b) { return a.asSTLString() == b; }
bool operator==(const char* a, const QelCString& b) { return a == b.asSTLString(); }
bool operator==(const QelCString& a, const QelCString& b) { return a.compareTo(b) == 0; }
bool operator!=(const QelCString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const QelCString& b) { return !(a == b); }
bool operator!=(const QelCString& a, const QelCString& b) { return !(a == b); }
bool operator<(const QelCString& a, const QelCString& b) { return a.compareTo(b) < 0; }
bool operator>(const QelCString& a, const QelCString& b) { return a.compareTo(b) > 0; }

namespace {

// The sum is built once at its final size, so the result needs no second copy to fit.
QelCString concatenate(const char* a, size_t aLength, const char* b, size_t bLength) {
  std::string joined;
  joined.reserve(aLength + bLength);
  joined.append(a, aLength).append(b, bLength);
  QelCString result(joined);
  result.fitMemory();
  return result;
}

}  // namespace

QelCString operator+(const QelCString& a, const QelCString& b) {
  return concatenate(a.data(), a.length(), b.data(), b.length());
}

QelCString operator+(const char* a, const QelCString& b) {
  return concatenate(a, std::strlen(a), b.data(), b.length());
}

QelCString operator+(const QelCString& a, const char* b) {
  return concatenate(a.data(), a.length(), b, std::strlen(b));
}

// The field width is dropped, never used to pad: NUL characters are written as they are.
std::ostream& operator<<(std::ostream& os, const QelCString& s) {
  os.width(0);
  return os.write(s.data(), static_cast<std::streamsize>(s.length()));
}

std::istream& operator>>(std::istream& is, QelCString& s) {
  is.width(0);
  is >> std::ws;
  s.stlString.clear();
  is >> s.stlString;
  s.fitMemory();
  return is;
}

QelCString toLower(const QelCString& s) {
  QelCString result(s);
  result.toLower();
  return result;
}

QelCString toUpper(const QelCString& s) {
  QelCString result(s);
  result.toUpper();
  return result;
}
