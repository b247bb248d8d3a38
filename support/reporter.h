// The one way out for the program's diagnostic lines ("opening source: ", " valid: ", warnings,
// the receiver's complaints): a line is assembled from a few text pieces and handed, whole, to
// the reporter in force.  The default reporter writes each line with one write(2) to standard
// output or standard error and never waits: a line the descriptor cannot take now (a full pipe,
// a reader gone, a closed descriptor) is dropped and counted, so that a stalled or broken
// output never holds up forwarding.  Tests and benchmarks install their own reporter to capture
// or silence the lines.  Single thread: the reporter in force is shared without locks.
//
//   reporter().line(Reporter::Out, "opening source: ", arg);   // 'opening source: /logs/ccd\n'
#pragma once

#include <stddef.h>
#include <string.h>

#include <ostream>
#include <string>

#include "support/oncePerInterval.h"

class Reporter {
 public:
  // Out: progress lines on standard output; OutDebug: the same, for a line that may come again
  // every second (a retry's "opening: "), which a journal files as debug; OutRepeated: such a
  // line that says word for word what the same source's line before it said (the retry finds
  // the same thing again), which a journal, keeping everything it is told, is spared.  Err,
  // Warn and Note go to standard error: Err for a failure (something is not done), Warn for a
  // warning (it goes on, in a lesser way), Note for news that asks for nothing (it works again).
  enum Stream { Out, Err, Warn, Note, OutDebug, OutRepeated };
  static bool isStandardOutput(Stream stream) {
    return stream == Out || stream == OutDebug || stream == OutRepeated;
  }

  Reporter() = default;
  virtual ~Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // A piece given by its length, which may hold NUL bytes.
  struct Bytes {
    const char* data;
    size_t length;
  };

  // Joins the pieces (const char* texts, or anything that turns into one, std::string, Bytes)
  // and ends the line with a newline.  Null texts count as empty.
  template <typename... Pieces>
  void line(Stream stream, const Pieces&... pieces) {
    const Bytes spans[] = {bytes(pieces)...};
    joinAndWrite(stream, spans, sizeof...(pieces));
  }

  // Lines that could not be written so far, on both streams.
  long linesNotWritten() const { return notWritten; }

  // Once lines have been dropped: a line on standard error that says how many, the first time
  // at once and later at most once a minute while the count grows.  Called between rounds.
  void reportLinesNotWritten();

 protected:
  // One whole line, newline included; false when it could not be written (then counted).
  virtual bool write(Stream stream, const char* text, size_t length) = 0;

 private:
  static Bytes bytes(const char* piece) {
    return piece != nullptr ? Bytes{piece, strlen(piece)} : Bytes{"", 0};
  }
  static Bytes bytes(const std::string& piece) { return {piece.data(), piece.size()}; }
  static Bytes bytes(const Bytes& piece) { return piece; }
  void joinAndWrite(Stream stream, const Bytes* pieces, size_t count);

  long notWritten = 0;          // lines that write() refused
  long notWrittenReported = 0;  // the count the last such word gave
  OncePerInterval reportGate{60};  // that word, in monotonic seconds
};

// The default: file descriptors, by default 1 and 2.  The descriptors stay the caller's; none
// is ever switched to non-blocking mode (a terminal or pipe may be shared with other programs).
// A descriptor that is the journal's stream (JOURNAL_STREAM names its device and inode, as the
// service manager sets it) gets each line with its priority in front, "<6>" (info) for Out,
// "<7>" (debug) for OutDebug, "<3>" (err) for Err, "<4>" (warning) for Warn, "<5>" (notice) for
// Note: the journal takes the prefix off and keeps the line's text as it is.  An OutRepeated
// line is left out of the journal (it holds the same text from the line before) and is neither
// written nor counted as lost there; any other descriptor gets it bare, as every other line.
class DescriptorReporter final : public Reporter {
 public:
  DescriptorReporter(int outFd = 1, int errFd = 2);

 protected:
  bool write(Stream stream, const char* text, size_t length) override;

 private:
  // The prefix of a line of stream into the journal, three characters.
  static const char* journalPriority(Stream stream);

  int outFd;
  int errFd;
  bool outIsJournal;
  bool errIsJournal;
};

// True when fd is the stream that JOURNAL_STREAM ("<device>:<inode>") names.
bool isJournalStream(int fd);

// The reporter in force: the default one until setReporter installs another.
Reporter& reporter();
// Installs a reporter, which must outlive its use, and returns the one it replaces; null
// restores the default.
Reporter* setReporter(Reporter* replacement);

// Writes one line to fd without ever waiting: true when the whole line went out.  A socket is
// sent to with MSG_DONTWAIT; anything else is written only when poll(2) says it takes data now,
// and a pipe is given a line longer than PIPE_BUF (which it may take only in part) only while
// it is empty.
bool writeLineNow(int fd, const char* text, size_t length);

// A stream whose every line (up to its newline) goes to the reporter in force as one line of
// the given stream, for classes that take a std::ostream to report to (the state file, the
// change watch):  StateFile state(path, reporterStream(Reporter::Err));
// A line longer than 4 KiB is handed on in pieces of that size.
std::ostream& reporterStream(Reporter::Stream stream);
