// A span of one QelCString.  Reads through the span are cut at the end of the base string,
// so a span that outlived a shortening of its base never reaches past the characters.
#include "qelStd/qelStdLib/QelCSubString.h"

#include <algorithm>
#include <cstring>

#include "qelStd/qelStdLib/QelCString.h"

static const char rcsId[] = "$Id: QelCSubString.cpp 1.1 $";
[[maybe_unused]] __attribute__((used)) static const char* const use_rcsId = rcsId;

QelCSubString::QelCSubString() : nullFlag(true), baseString(nullptr), start(0), extent(0) {}

QelCSubString::QelCSubString(const QelCString& base, unsigned start, unsigned extent)
    : nullFlag(false), baseString(const_cast<QelCString*>(&base)), start(start), extent(extent) {}

std::string::iterator QelCSubString::begin() const {
  std::string& s = baseString->stlString;
  return s.begin() + static_cast<std::string::difference_type>(std::min<size_t>(start, s.size()));
}

std::string::iterator QelCSubString::end() const {
  std::string& s = baseString->stlString;
  // 64-bit sum: a start and extent near the top of the unsigned range must not wrap.
  const size_t stop = std::min<size_t>(static_cast<size_t>(start) + extent, s.size());
  return s.begin() + static_cast<std::string::difference_type>(stop);
}

QelCSubString& QelCSubString::operator=(const char* text) {
  if (nullFlag) return *this;
  // Measured before the replacement: text may point into the base string itself.
  const unsigned newExtent = static_cast<unsigned>(std::strlen(text));
  baseString->replace(start, extent, text);
  extent = newExtent;
  return *this;
}
