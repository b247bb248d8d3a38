// The error module.  Every text is composed in a fixed 5120-byte buffer on the stack and cut
// to fit; nothing is allocated.  The handler sees the new message before it is stored, so a
// handler that asks for last_error() still gets the previous one.
#include "support/error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/errorText.h"

namespace {

constexpr size_t BufferSize = 5120;  // a message holds at most BufferSize - 1 characters
// Formatted texts get one character less than composed messages (at most 5118).
constexpr size_t FormatLimit = BufferSize - 1;

char errmsg_[BufferSize];
int errno_ = 0;
ErrorHandler errhandler_ = nullptr;
LogMessageHandler msghandler_ = nullptr;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Appends text to the used characters of message, stopping at BufferSize - 1 characters;
// returns the new count.  message stays NUL-terminated.
size_t appendCut(char* message, size_t used, const char* text) {
  const size_t room = BufferSize - 1 - used;
  const size_t n = strnlen(text, room);
  std::memcpy(message + used, text, n);
  message[used + n] = '\0';
  return used + n;
}

// Formats into text, at most FormatLimit - 1 characters.  The text is terminated whatever
// vsnprintf makes of a bad format or argument.
void formatInto(char* text, const char* format, va_list args) {
  text[0] = '\0';
  std::vsnprintf(text, FormatLimit, orEmpty(format), args);
  text[FormatLimit - 1] = '\0';
}

void deliver(const char* message) { (errhandler_ != nullptr ? errhandler_ : print_error)(message); }

void remember(const char* message, int code) {
  errno_ = code;
  std::memcpy(errmsg_, message, std::strlen(message) + 1);
}

}  // namespace

int error(const char* prefix, const char* detail, int code) {
  char message[BufferSize];
  size_t used = appendCut(message, 0, orEmpty(prefix));
  appendCut(message, used, orEmpty(detail));
  deliver(message);
  remember(message, code);
  return 1;
}

int sys_error(const char* prefix, const char* detail) {
  const ErrorText systemText(errno);
  char message[BufferSize];
  size_t used = appendCut(message, 0, orEmpty(prefix));
  used = appendCut(message, used, orEmpty(detail));
  used = appendCut(message, used, ": ");
  appendCut(message, used, systemText.c_str());
  deliver(message);
  remember(message, errno);
  return 1;
}

int fmt_error(const char* format, ...) {
  char message[BufferSize];
  va_list args;
  va_start(args, format);
  formatInto(message, format, args);
  va_end(args);
  deliver(message);
  remember(message, 0);
  return 1;
}

int fmt_sys_error(const char* format, ...) {
  // Formatting may touch errno; the report is about the code the caller left behind.
  const int savedErrno = errno;
  char text[BufferSize];
  va_list args;
  va_start(args, format);
  formatInto(text, format, args);
  va_end(args);
  errno = savedErrno;
  return sys_error(text, "");
}

const char* last_error() { return errmsg_; }

int last_error_code() { return errno_; }

void clear_error() { errmsg_[0] = '\0'; }

ErrorHandler set_error_handler(ErrorHandler handler) {
  ErrorHandler previous = errhandler_;
  errhandler_ = handler;
  return previous;
}

LogMessageHandler set_log_message_handler(LogMessageHandler handler) {
  LogMessageHandler previous = msghandler_;
  msghandler_ = handler;
  return previous;
}

// The default handlers keep errno as they found it: a failed write to a closed standard
// stream must not replace the code that sys_error is about to store.
void print_error(const char* text) {
  const int savedErrno = errno;
  std::fprintf(stderr, "%s\n", orEmpty(text));
  std::fflush(stderr);
  errno = savedErrno;
}

void print_log_message(const char* text) {
  const int savedErrno = errno;
  std::puts(orEmpty(text));
  std::fflush(stdout);
  errno = savedErrno;
}

void log_message(const char* format, ...) {
  char text[BufferSize];
  va_list args;
  va_start(args, format);
  formatInto(text, format, args);
  va_end(args);
  (msghandler_ != nullptr ? msghandler_ : print_log_message)(text);
}
