#include "support/reporter.h"

#include "support/monotonicClock.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

Reporter* installed = nullptr;  // null: the default reporter

}  // namespace

Reporter& reporter() {
  static DescriptorReporter standardStreams;
  return installed != nullptr ? *installed : standardStreams;
}

Reporter* setReporter(Reporter* replacement) {
  Reporter* previous = installed;
  installed = replacement;
  return previous;
}

// A line of usual length is joined on the stack; only a longer one takes the heap.
void Reporter::joinAndWrite(Stream stream, const Bytes* pieces, size_t count) {
  char local[1024];
  std::string longLine;
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length += pieces[i].length;
  char* out = local;
  if (length + 1 > sizeof local) {
    longLine.resize(length + 1);
    out = &longLine[0];
  }
  char* p = out;
  for (size_t i = 0; i < count; ++i) {
    memcpy(p, pieces[i].data, pieces[i].length);
    p += pieces[i].length;
  }
  *p = '\n';
  const int savedErrno = errno;  // a report in between must not change what a caller looks at
  if (!write(stream, out, length + 1)) ++notWritten;
  errno = savedErrno;
}

void Reporter::reportLinesNotWritten() {
  if (notWritten == notWrittenReported) return;
  if (!reportGate.takeIfDue(monotonicMilliseconds() / 1000)) return;
  notWrittenReported = notWritten;
  char count[32];
  snprintf(count, sizeof count, "%ld", notWritten);
  line(Warn, "tmsTest: ", count,
       " diagnostic lines could not be written (output full or gone) and were dropped");
}

DescriptorReporter::DescriptorReporter(int outFd, int errFd)
    : outFd(outFd),
      errFd(errFd),
      outIsJournal(isJournalStream(outFd)),
      errIsJournal(isJournalStream(errFd)) {}

bool DescriptorReporter::write(Stream stream, const char* text, size_t length) {
  const bool toOut = isStandardOutput(stream);
  const int fd = toOut ? outFd : errFd;
  if (!(toOut ? outIsJournal : errIsJournal)) return writeLineNow(fd, text, length);
  if (stream == OutRepeated) return true;
  const char* priority = journalPriority(stream);
  char local[1024 + 3];
  std::string longLine;
  char* out = local;
  if (length + 3 > sizeof local) {
    longLine.resize(length + 3);
    out = &longLine[0];
  }
  memcpy(out, priority, 3);
  memcpy(out + 3, text, length);
  return writeLineNow(fd, out, length + 3);
}

// syslog(3)'s numbers: 3 err, 4 warning, 5 notice, 6 info, 7 debug.
const char* DescriptorReporter::journalPriority(Stream stream) {
  switch (stream) {
    case Out:
      return "<6>";
    case OutDebug:
    case OutRepeated:
      return "<7>";
    case Warn:
      return "<4>";
    case Note:
      return "<5>";
    case Err:
      break;
  }
  return "<3>";
}

bool isJournalStream(int fd) {
  const char* named = getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st;
  return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

bool writeLineNow(int fd, const char* text, size_t length) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  ssize_t written;
  if (S_ISSOCK(st.st_mode)) {
    written = send(fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) return false;
  } else {
    pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
    // Up to PIPE_BUF bytes a pipe takes at once whenever poll says it takes anything; a longer
    // line might be taken in part and the rest waited for, unless the pipe is empty.
    if (S_ISFIFO(st.st_mode) && length > PIPE_BUF) {
      int queued = 0;
      if (ioctl(fd, FIONREAD, &queued) != 0 || queued != 0) return false;
    }
    written = ::write(fd, text, length);
  }
  return written == static_cast<ssize_t>(length);
}

namespace {

// Collects a line and hands it to reporter() at its newline.  It keeps no put area: every
// character passes through overflow(), which is plenty for a few lines a minute.
class ReporterStreamBuffer final : public std::streambuf {
 public:
  explicit ReporterStreamBuffer(Reporter::Stream stream) : stream(stream) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n') {
      emit();
    } else {
      buffer[length++] = traits_type::to_char_type(c);
      if (length == sizeof buffer) emit();
    }
    return c;
  }

 private:
  void emit() {
    const size_t n = length;
    length = 0;
    reporter().line(stream, Reporter::Bytes{buffer, n});
  }

  Reporter::Stream stream;
  char buffer[4096];  // the line so far: buffer[0, length)
  size_t length = 0;
};

}  // namespace

std::ostream& reporterStream(Reporter::Stream stream) {
  static ReporterStreamBuffer outBuffer(Reporter::Out), errBuffer(Reporter::Err),
      warnBuffer(Reporter::Warn), noteBuffer(Reporter::Note), debugBuffer(Reporter::OutDebug),
      repeatedBuffer(Reporter::OutRepeated);
  static std::ostream out(&outBuffer), err(&errBuffer), warn(&warnBuffer), note(&noteBuffer),
      debug(&debugBuffer), repeated(&repeatedBuffer);
  switch (stream) {
    case Reporter::Out:
      return out;
    case Reporter::Warn:
      return warn;
    case Reporter::Note:
      return note;
    case Reporter::OutDebug:
      return debug;
    case Reporter::OutRepeated:
      return repeated;
    case Reporter::Err:
      break;
  }
  return err;
}
