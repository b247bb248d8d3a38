// A light reference to a span of characters of one QelCString.  It does not own its base
// string and must not outlive it; nothing follows later changes of the base string.  Assigning
// a text to a bound substring replaces its span in the base string.
#pragma once

#include <string>

class QelCString;

class QelCSubString {
 public:
  // The null substring, which refers to nothing.
  QelCSubString();
  // A span of base; nothing is tested.  Writing through the span changes base.
  QelCSubString(const QelCString& base, unsigned start, unsigned extent);

  bool isNull() const { return nullFlag; }
  unsigned getStart() const { return start; }
  unsigned getExtent() const { return extent; }

  // Iterators over the span, cut at the end of the base string.  Not for the null substring.
  std::string::iterator begin() const;
  std::string::iterator end() const;

  // Replaces the span in the base string with text (see QelCString::replace), then covers the
  // inserted text.  Does nothing on the null substring.
  QelCSubString& operator=(const char* text);

 private:
  friend class QelCString;

  bool nullFlag;
  QelCString* baseString;  // not owned; meaningless while nullFlag is set
  unsigned start;          // position of the span's first character
  unsigned extent;         // number of characters in the span
};
