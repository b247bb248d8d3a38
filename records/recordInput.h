// One input of the record reader: a file, a named pipe or standard input ("-"), read in large
// pieces and handed out line by line.  It owns its descriptor and one buffer of fixed size, so
// its memory does not grow with the input; a line longer than the buffer is dropped (and
// counted).  When following, a regular file is read on as it grows and reopened when it was
// renamed away and a new file took its name (the renamed one still read until its writer has
// let go of it), or read again from its start when it was cut, as `tail -F` does; a named pipe is
// opened again when its writer closed it.  A compressed file (gzip, zstd, xz: told by its content)
// is read as it was before compression, never followed.  Files that came before it (its rotated
// files, oldest first) can be read ahead of it as one stream; one of them that cannot be read is
// said in problems() and passed over.
//
//   RecordInput input("/var/log/tmstest/local3.log", follow);
//   if (input.open() != 0) ...
//   for (;;) { while (input.nextLine(line, length)) use(line, length);
//              if (input.fill() != RecordInput::Data) break; }
//
// Single thread; a line handed out stays valid until the next fill().
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "decompress/decompressor.h"

class RecordInput {
 public:
  enum Kind { RegularFile, NamedPipe, Stream, CompressedFile };
  enum FillResult { Data, Waiting, Ended };

  static const size_t BufferSize = 256 * 1024;
  // A file renamed away while followed is read on until nothing came to it for this long while
  // the new file grew.
  static const int64_t RenamedQuietMilliseconds = 5000;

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
  // Files read ahead of this input's own, in this order, each to its end and not followed;
  // the first from firstStart (the start of a line) when it is plain.  Called before the first
  // fill(); each is opened when its turn comes.
  void readBefore(const std::vector<std::string>& paths, off_t firstStart = 0);
  // A regular file is read from offset (the start of a line) instead of its start: 0, or the
  // errno of the failed seek.
  int startAt(off_t offset);

  // The next complete line (without its newline) in what was read; false when there is none
  // until the next fill().  At the end of the input (or of a file renamed away) an unfinished
  // last line counts as complete; one cut by a read that failed does not.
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
  // Lines dropped because they did not fit in the buffer, in this input's files so far.
  unsigned long long tooLong() const;
  // What could not be read: of the files read before this input's own, of a file renamed away,
  // or of its own file (a read that failed ends the input): the file's name and why, in the
  // order met.
  struct Problem {
    std::string path;
    std::string text;
  };
  const std::vector<Problem>& problems() const { return problems_; }

 private:
  int openPath(bool wait);
  void restart();
  // Reads into the buffer from the own file, through its decompressor or as it is.
  ssize_t readSome(char* into, size_t size);
  // Reads on in the earlier files, one after the other: Ended once none is left.
  FillResult fillEarlier();
  // The next of the earlier files that opens, as the input `earlierInput`; false when none is
  // left.
  bool openNextEarlier();
  // A file read on behalf of this input: its problems become this input's, in turn.
  void takeProblems(RecordInput& nested);
  // The open file was renamed away and read to where its writer is: the new file under the
  // path is opened, the old one kept in `renamed`.  False when the new one cannot be opened yet.
  bool switchToNewFile();
  // Reads on in the renamed files, letting go of those whose writer has; true when any gave.
  bool fillRenamed();
  // The reader of a compressed file, null for a plain one; false (and the problem noted) for
  // a file that cannot be read: compressed in a kind not read, or named as compressed but not.
  bool decompressorFor(int descriptor, const std::string& name,
                       std::unique_ptr<Decompressor>& reader);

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
  unsigned long long tooLong_ = 0;                // of the own file and of the files let go
  std::unique_ptr<Decompressor> ownDecompressor;  // when the own file is compressed
  bool ownUnreadable = false;  // compressed in a way not read, or named so but not: not read

  // Files read before the own one, each an input of its own made when its turn comes: their
  // lines come before the own file's.
  std::vector<std::string> earlier;
  size_t nextEarlier = 0;
  off_t earlierStart = 0;  // of the first
  std::unique_ptr<RecordInput> earlierInput;  // the earlier file read now
  std::vector<Problem> problems_;

  // Files renamed away while followed, still read: their lines come before the own file's.
  struct Renamed {
    std::unique_ptr<RecordInput> input;
    int64_t lastData;   // monotonic milliseconds when it last gave something
    off_t newSizeThen;  // the size of the followed file at that time
  };
  std::vector<Renamed> renamed;
};
