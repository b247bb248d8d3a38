// The file of where each module stands (support/moduleStanding.h), kept across restarts.  A
// StateFile owns its path, the descriptor of the file it holds locked, copies of what the file
// holds and of what was last flushed to disk, and reusable text buffers.  Problems are reported
// as single lines on the report stream given at construction, which must outlive the StateFile.
//
// The file is the program's own.  load() takes an advisory lock (flock) on it, held until the
// StateFile ends: a second program given the same file learns that it is in use.  Nothing is
// written before that lock is held: a missing file is made at once (also where a symbolic link
// to a file not made yet points), and a path where none can be made is refused.  A path that
// holds anything but a state file of a version this program reads (and is not empty) is never
// written: not a module's log named by a slip, not a directory, not a later version's file.
//
// The file is plain text, one line each, ended by a newline:
//   tmsTest-state 2                                     format and version
//   module <night> <module>                             one per module
//   file <offset> <tail> <device> <inode> <head> <path> the module's files, the followed one first
//   end <number of module and file lines>               the last line: a missing one means the
//                                                       file was cut short
// Fields are split by one blank.  <night>: the night whose file the module waits for (see
// ModuleStanding::waitingNight), or "-".  <offset>: exactly 20 decimal digits.  <tail>: exactly
// 64 characters, the check's tail bytes as two lower-case hex digits each, then '.' up to the
// width.  Offset and tail have a fixed width so that they are rewritten in place; a line of
// blanks only (or an empty line) before a "file" line is padding, which keeps every "file"
// line's start, offset and tail within one 512-byte block, so that no write cut short by a
// kill or a power cut leaves one of them half old, half new.  <device>, <inode>: unsigned
// decimals.  <head>, <module>, <path>: escaped so that any byte survives and no field holds a
// blank: the bytes 0x21..0x7e except the backslash stand for themselves, a backslash is
// written "\\", every other byte is "\xHH" with two lower-case hex digits, and an empty value
// is a lone "-" (so a value that is just "-" is written "\x2d").  Example, a module
// '/logs/my motor' that has forwarded the whole of its file of the night 2005-07-22, device
// 2049, inode 131, which holds the 3 bytes "ab\n", and a module waiting for the file of night
// 12986 (the file line is one line here cut in two, its tail "61620a" and 58 dots):
//   tmsTest-state 2
//   module - /logs/my\x20motor
//   file 00000000000000000003 61620a.......................................................... 2049
//     131 ab\x0a /logs/my\x20motor.2005-07-22
//   module 12986 /logs/cold
//   end 3
// Version 1 files (lines "<device> <inode> <offset> <module> <daily file>") are still read,
// each entry as a module with one file and no content check.
//
// Use in the loop:
//   StateFile state(stateFilePath, reporterStream(Reporter::Err));   // TMS_STATE_FILE, if set
//   if (state.load(saved) == StateFile::inUse) exit(1);
//   if (!state.writable()) ... run without keeping positions
//   ... after each round that sent: state.saveIfDue(now, ms); state.updateInPlace(now);
//   ... at the stop: state.save(now);
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "support/moduleStanding.h"
#include "support/oncePerInterval.h"

class StateFile {
 public:
  // What load() found.
  static constexpr int loaded = 0;     // the whole file was good
  static constexpr int noFile = 1;     // no file yet, or an empty one: a first start
  static constexpr int damaged = -1;   // cut short or with bad lines: the good entries are kept
  static constexpr int unusable = -2;  // not readable, not a file, not a state file, or
                                       // missing and not to be made: never written (see
                                       // writable)
  static constexpr int inUse = -3;     // another program holds the file's lock

  StateFile(std::string path, std::ostream& report);
  ~StateFile();  // closes the file, which lets its lock go
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::string& path() const { return path_; }

  // Takes the file's lock, replaces entries with the standings the file holds, in file order,
  // and returns one of the values above.  Anything but `loaded` writes one line naming the
  // file and the problem.  Never throws on any content; a later entry for a module already
  // read counts as a bad line.  A missing file is created empty, so that it can be locked; a
  // symbolic link to a file not made yet is followed, and the file made there (the first save
  // then puts a file in place of the link, as for a link to a file that is there).
  int load(std::vector<ModuleStanding>& entries);

  // Whether the file may be written: exactly while its lock is held, that is after a load that
  // found no file (and made one), an empty one, or a state file (whole or damaged); false
  // before load and after unusable and inUse.
  bool writable() const { return fd_ >= 0; }

  // Writes entries to a new temporary file beside the file (a unique name, "<path>.tmp.XXXXXX"),
  // flushes it to disk, locks it and renames it over the file, so that a crash at any moment
  // leaves the old or the new file whole, and the file is locked throughout.  Returns 0, or -1
  // with the old file untouched and no temporary file left (also when not writable).  Reports
  // once when saving starts to fail and once when it works again.
  int save(const std::vector<ModuleStanding>& entries);

  // Saves when entries differ from what was last flushed to disk (or read by load), and the
  // last attempt through here began at least a second before nowMs (on the monotonic clock).
  // Returns 1 when it wrote, 0 when nothing was due, -1 when the write failed (tried again a
  // second later).  When nothing moved it only compares, without a system call.
  int saveIfDue(const std::vector<ModuleStanding>& entries, int64_t nowMs);

  // When entries differ from what the file holds only in offsets and tails, writes those into
  // the file where they are, with one pwrite and no flush: a kill then loses nothing the file
  // was told, a power cut at most what came since the last save.  Returns 1 when it wrote,
  // 0 when nothing differs or the file cannot take it in place (another module, file or head:
  // the next save writes it whole), -1 when the write failed.  Without a difference it only
  // compares, without a system call.
  int updateInPlace(const std::vector<ModuleStanding>& entries);

 private:
  int openLocked(int& fd, bool& created, bool& making);
  std::string linkTarget() const;
  int writeTemporary(int& fd);
  void reportFailure(const char* step, const std::string& file, int code);
  void adoptFile(int fd, const std::vector<ModuleStanding>& entries);

  std::string path_;
  std::string temporary_;  // the name of the temporary file of the save in progress
  std::ostream& report_;
  int fd_ = -1;              // the file at path_, locked; -1 when none is held
  bool fdWritable_ = false;  // fd_ is open for writing
  bool inPlace_ = false;     // fileText_ is exactly what fd_ holds
  unsigned mode_ = 0644;                // of a new file: 0644 less the umask
  std::vector<ModuleStanding> inFile_;  // what fd_ holds, in-place updates included
  std::vector<ModuleStanding> synced_;  // what the last save flushed (or load read)
  std::string text_;                    // the text being written, kept for its capacity
  std::string fileText_;                // the text fd_ holds, when inPlace_
  std::vector<size_t> fieldAt_;         // where in fileText_ each "file" line's offset field begins
  std::string field_;                   // an offset and tail being formatted, kept for its capacity
  OncePerInterval saveGate{1000};       // saveIfDue's last write or try, monotonic ms
  bool failing_ = false;                // the last save failed and that has been reported
};

// The text of entries in the current version, appended to text.  Files whose offset is not
// known (negative) are left out.  When fields is given, it gets where in text each "file"
// line's offset field begins, in order.
void appendStateText(std::string& text, const std::vector<ModuleStanding>& entries,
                     std::vector<size_t>* fields = nullptr);
