// The string type of every interface in the program: a std::string with bounds-tested access,
// comparisons and searches that may ignore case, stripping, stream input, and a storage policy
// (fitMemory) that gives memory back after the string has shrunk.  The pointer handed out by
// the const char* conversion stays valid until the string is next changed or destroyed.
#pragma once

#include <iosfwd>
#include <string>

#include "qelStd/qelStdLib/QelCSubString.h"
#include "qelStd/qelStdLib/QelStdLib.h"

// The number of characters a QelCString(QelSize_T) reserves room for.
struct QelSize_T {
  explicit QelSize_T(unsigned n) : count(n) {}
  unsigned count;
};

class QelCString {
 public:
  enum CaseCheck : int { exact = 0, ignoreCase = 1 };  // any other value acts as ignoreCase
  enum StripType : int { leading = 0, trailing = 1, both = 2 };  // any other value acts as both

  QelCString();
  QelCString(const char* text);
  QelCString(const char* p, unsigned n);  // exactly n characters, NULs included
  explicit QelCString(QelSize_T size);
  QelCString(const std::string& s);
  QelCString(const QelCString& other);
  QelCString(const QelCSubString& sub);
  explicit QelCString(char ch);
  virtual ~QelCString();

  QelCString& operator=(const char* text);
  QelCString& operator=(const std::string& s);
  QelCString& operator=(const QelCString& other);
  QelCString& operator+=(const char* text);
  QelCString& operator+=(const QelCString& other);
  QelCString& append(const char* text);
  QelCString& append(const QelCString& other);

  operator const char*() const { return stlString.c_str(); }
  const char* data() const { return stlString.c_str(); }
  // Both forms test the index with QelStd::checkIndex(i, length(), true).  The int forms exist
  // only so that s[0] is not ambiguous with the built-in subscript of the const char* form.
  char& operator[](unsigned i);
  char operator[](unsigned i) const;
  char& operator[](int i) { return (*this)[static_cast<unsigned>(i)]; }
  char operator[](int i) const { return (*this)[static_cast<unsigned>(i)]; }
  QelCSubString operator()(unsigned start, unsigned extent);
  const QelCSubString operator()(unsigned start, unsigned extent) const;

  const std::string& asSTLString() const { return stlString; }
  unsigned length() const { return static_cast<unsigned>(stlString.length()); }
  unsigned capacity() const { return static_cast<unsigned>(stlString.capacity()); }
  bool isNull() const { return stlString.empty(); }

  int compareTo(const char* text, CaseCheck mode = exact) const;
  int compareTo(const QelCString& other, CaseCheck mode = exact) const;
  bool contains(const char* text, CaseCheck mode = exact) const;
  bool contains(const QelCString& other, CaseCheck mode = exact) const;
  unsigned index(const char* text, unsigned start = 0, CaseCheck mode = exact) const;
  unsigned index(const QelCString& other, unsigned start = 0, CaseCheck mode = exact) const;
  // first and last stop at a NUL character: for strings without NULs they are the plain
  // first and last occurrences.
  unsigned first(char ch) const;
  unsigned first(const char* set) const;
  unsigned last(char ch) const;

  QelCString& insert(unsigned pos, const QelCString& s);
  QelCString& remove(unsigned pos);
  QelCString& remove(unsigned pos, unsigned n);
  QelCString& replace(unsigned pos, unsigned n, const char* text);
  void resize(unsigned n);

  QelCSubString strip(StripType type = both, char ch = ' ') const;
  void toLower();
  void toUpper();

  std::istream& readFile(std::istream& is);
  std::istream& readLine(std::istream& is, bool skipWhite = true);
  std::istream& readString(std::istream& is);

  // The storage policy, run after every change: when the capacity exceeds the allowance for
  // the current length, the characters move into fresh storage that fits them.
  void fitMemory();
  // The capacity fitMemory allows for a length, e.g. 3 -> 3, 100 -> 227, 228 -> 355.
  static unsigned expectedCapacity(unsigned length);
  unsigned getFittedLength() const { return fittedLength; }

 private:
  friend class QelCSubString;
  friend std::istream& operator>>(std::istream& is, QelCString& s);

  std::string stlString;
  unsigned fittedLength;  // the length when fitMemory last replaced the storage; never copied
};

bool operator==(const QelCString& a, const char* b);
bool operator==(const char* a, const QelCString& b);
bool operator==(const QelCString& a, const QelCString& b);
bool operator!=(const QelCString& a, const char* b);
bool operator!=(const char* a, const QelCString& b);
bool operator!=(const QelCString& a, const QelCString& b);
bool operator<(const QelCString& a, const QelCString& b);
bool operator>(const QelCString& a, const QelCString& b);
QelCString operator+(const QelCString& a, const QelCString& b);
QelCString operator+(const char* a, const QelCString& b);
QelCString operator+(const QelCString& a, const char* b);
std::ostream& operator<<(std::ostream& os, const QelCString& s);
std::istream& operator>>(std::istream& is, QelCString& s);
QelCString toLower(const QelCString& s);
QelCString toUpper(const QelCString& s);
