// Common ground of the foundation library: the no-position value, the library's single index
// bounds test, and the exceptions that test throws.  Nothing in the program catches them: a bad
// index ends the program with the exception's text.
#pragma once

#include <exception>
#include <string>

// The index value that means "no position"; every search that finds nothing returns it.
constexpr unsigned QEL_NPOS = 4294967295u;

// Base exception of the library; what() and why() give the text passed to the constructor,
// valid as long as the exception object lives.
class QelXmsg : public std::exception {
 public:
  explicit QelXmsg(const char* text) : messageText(text) {}
  ~QelXmsg() override = default;
  const char* what() const noexcept override { return messageText.c_str(); }
  virtual const char* why() const noexcept { return messageText.c_str(); }

 private:
  std::string messageText;
};

// An index outside its collection or string; texts are tagged "[INDEXERR]" or "[NPOSINDEX]".
class QelBoundsErr : public QelXmsg {
 public:
  explicit QelBoundsErr(const char* text) : QelXmsg(text) {}
};

namespace QelStd {

// Returns when index is a valid 0-based position among count elements; throws QelBoundsErr
// otherwise.  With checkNpos, QEL_NPOS is refused before the range is looked at.
void checkIndex(unsigned index, unsigned count, bool checkNpos);

}  // namespace QelStd
