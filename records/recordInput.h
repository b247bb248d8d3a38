// One input of the record reader: a file, a named pipe or standard input ("-"), read in large
// pieces and handed out line by line.  It owns its descriptor and one buffer of fixed size, so
// its memory does not grow with the input; a line longer than the buffer is dropped (and
// counted).  When following, a regular file is read on as it grows and reopened when it was
// renamed away and a new file took its name, or read again from its start when it was cut, as
// `tail -F` does; a named pipe is opened again when its writer closed it.
//
//   RecordInput input("/var/log/tmstest/local3.log", follow);
//   if (input.open() != 0) ...
//   for (;;) { while (input.nextLine(line, length)) use(line, length);
//              if (input.fill() != RecordInput::Data) break; }
//
// Single thread; a line handed out stays valid until the next fill().
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

class RecordInput {
 public:
  enum Kind { RegularFile, NamedPipe, Stream };
  enum FillResult { Data, Waiting, Ended };

  static const size_t BufferSize = 256 * 1024;

  // path "-" is standard input, which is read to its end but never followed.  Notes on
  // rotation and truncation go to notes when it is not null.
  RecordInput(const std::string& path, bool follow, std::ostream* notes = nullptr);
  ~RecordInput();
  RecordInput(const RecordInput&) = delete;
  RecordInput& operator=(const RecordInput&) = delete;

  // 0, or the errno of the failed open (EISDIR for a directory, which has no lines to read).
  // A named pipe is opened without waiting for a writer when following, else like `cat` opens
  // it.
  int open();
  // A regular file is read from offset (the start of a line) instead of its start: 0, or the
  // errno of the failed seek.
  int startAt(off_t offset);

  // The next complete line (without its newline) in what was read; false when there is none
  // until the next fill().  At the end of the input (or of a file renamed away) an unfinished
  // last line counts as complete.
  bool nextLine(const char*& line, size_t& length);
  // Reads more.  Data: something came (lines may follow); Waiting: nothing now (following, or
  // a pipe without data); Ended: the input is finished for good.
  FillResult fill();

  // Following a regular file: notices a cut (the file is now shorter than what was read) and
  // a new file under the path; true when the input starts over or has more to read because of
  // it.  Nothing for other inputs.
  bool checkReplaced();

  Kind kind() const { return kind_; }
  // Finished for good: read to its end (standard input, or anything not followed).
  bool finished() const { return ended; }
  int descriptor() const { return fd; }
  const std::string& path() const { return path_; }
  // Lines dropped because they did not fit in the buffer.
  unsigned long long tooLong() const { return tooLong_; }
  // The errno of a read that failed (the input then ended), else 0.
  int readError() const { return readError_; }

 private:
  int openPath(bool wait);
  void restart();

  std::string path_;
  bool follow;
  std::ostream* notes;
  Kind kind_ = RegularFile;
  int fd = -1;
  dev_t device = 0;  // of the open file, to tell a new file under the path
  ino_t inode = 0;
  off_t offset = 0;  // bytes read from the open file
  std::vector<char> buffer;
  size_t start = 0;       // first byte not yet handed out
  size_t scanned = 0;     // bytes from start already known to hold no newline
  size_t filled = 0;      // bytes in buffer
  bool skipping = false;  // inside a line too long for the buffer: drop up to its newline
  bool atEnd = false;     // the input is finished: an unfinished line counts as complete
  bool ended = false;
  bool replaced = false;  // a new file has the path: read the open one to its end, then switch
  bool oldDone = false;   // the open file, replaced, was read to its end
  unsigned long long tooLong_ = 0;
  int readError_ = 0;
};
