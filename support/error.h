// The error module: composes a message, hands it to a replaceable handler (standard error by
// default), remembers it as the last error with a code, and returns 1 so that a caller can
// report and store a failure status in one statement.  log_message is a second, independent
// channel (standard output by default).  Messages are built in fixed 5120-byte buffers and
// cut, never grown; nothing is allocated.  The module's state is shared without locks: use
// it from one thread.  Null texts are taken as empty texts.
#pragma once

typedef void (*ErrorHandler)(const char* text);
typedef void (*LogMessageHandler)(const char* text);

int error(const char* prefix, const char* detail, int code);
int sys_error(const char* prefix, const char* detail);
int fmt_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fmt_sys_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last error's text (empty before the first error and after clear_error); the pointer
// stays the same, the text changes with the next error.
const char* last_error();
int last_error_code();
void clear_error();

// Each returns the previous handler (null while the default was in force); null restores
// the default.
ErrorHandler set_error_handler(ErrorHandler handler);
LogMessageHandler set_log_message_handler(LogMessageHandler handler);
void print_error(const char* text);
void print_log_message(const char* text);

void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
