// An errno value in the C library's words, e.g. "Too many open files", "Unknown error 1234": the
// one way the program turns a system error into text.  Kept in the object's own buffer (no heap,
// safe in any thread), so that a temporary serves for one line:
//
//   reporter().line(Reporter::Err, "cannot open ", path, ": ", ErrorText(errno).c_str());
#pragma once

#include <string.h>

#include <ostream>

class ErrorText {
 public:
  // The GNU strerror_r returns its text, which need not be in buffer.
  explicit ErrorText(int code) : text(strerror_r(code, buffer, sizeof buffer)) {}
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  const char* c_str() const { return text; }

 private:
  char buffer[256];
  const char* text;
};

inline std::ostream& operator<<(std::ostream& out, const ErrorText& error) {
  return out << error.c_str();
}
