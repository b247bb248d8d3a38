// The file of saved read positions: for each module, the daily file being read, that file's
// identity and the offset behind the last line handed on.  A StateFile owns only its path, the
// copy of what it last wrote and a reusable text buffer; it reads and writes the file when asked
// and never keeps it open.  Entries handed out by load() are plain values owned by the caller.
// Problems are reported as single lines on the report stream given at construction, which
// must outlive the StateFile.
//
// The file is plain text, one line each, ended by a newline:
//   tmsTest-state 1                                      format and version
//   <device> <inode> <offset> <module> <daily file>      one per module, fields split by one blank
//   end <number of entry lines>                          the last line: a missing one means the
//                                                        file was cut short
// Numbers are unsigned decimals.  The two paths are escaped so that any byte survives and no
// field holds a blank: the bytes 0x21..0x7e except the backslash stand for themselves, a
// backslash is written "\\", every other byte (blank, tab, newline, control, 0x7f and above) is
// "\xHH" with two lower-case hex digits, and an empty path is a lone "-" (so a path that is
// just "-" is written "\x2d").  Example, a module '/logs/my motor' reading its file of the
// night 2005-07-22, device 2049, inode 131 and 4096 bytes forwarded:
//   tmsTest-state 1
//   2049 131 4096 /logs/my\x20motor /logs/my\x20motor.2005-07-22
//   end 1
// In bash, `read -r device inode offset module file` splits an entry line and
// `printf '%b' "$module"` restores the path (take "-" as empty).
//
// Use in the loop, with one entry per module followed, kept in the same order every round:
//   StateFile state(stateFilePath, reporterStream(Reporter::Err));   // TMS_STATE_FILE, if set
//   state.load(saved);                                   // where each module starts
//   ... after each send: positions[i].offset = end of the last line handed on;
//   state.saveIfDue(positions, monotonicMilliseconds()); // every round; cheap when quiet
//   ... at the stop: state.save(positions);
// Modules no longer followed are not in positions, so their entries go at the next save.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "support/filePosition.h"
#include "support/oncePerInterval.h"

// Where one module stands.
struct SavedPosition {
  std::string module;   // the module's base path as given on the command line
  std::string file;     // the daily file that was being read
  FileIdentity identity;  // that file's, so that a replaced file is not mistaken for it
  uint64_t offset = 0;    // the byte behind the last line handed on (or dropped as no log line)

  // The place in the file, for the source to start from; an offset beyond what a file offset
  // can hold is not known.
  FilePosition position() const { return {identity, static_cast<int64_t>(offset)}; }

  bool operator==(const SavedPosition& other) const;
  bool operator!=(const SavedPosition& other) const { return !(*this == other); }
};

class StateFile {
 public:
  // What load() found.
  static constexpr int loaded = 0;     // the whole file was good
  static constexpr int noFile = 1;     // no file yet: a first start
  static constexpr int damaged = -1;   // cut short or with bad lines: the good entries are kept
  static constexpr int unusable = -2;  // not readable, not a file, empty or another format

  StateFile(std::string path, std::ostream& report);
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::string& path() const { return path_; }

  // Replaces entries with the entries the file holds, in file order, and returns one of the
  // values above.  Anything but `loaded` writes one line naming the file and the problem.
  // Never throws on any content; a later entry for a module already read counts as a bad line.
  int load(std::vector<SavedPosition>& entries);

  // Writes entries to "<path>.tmp", flushes it to disk and renames it over the file, so that
  // a crash at any moment leaves the old or the new file whole.  Returns 0, or -1 with the
  // old file untouched and no temporary file left.  Reports once when saving starts to fail
  // and once when it works again.
  int save(const std::vector<SavedPosition>& entries);

  // Saves when entries differ from what was last written (or read by load), entry by entry
  // in order, and the last attempt through here began at least a second before nowMs (on the
  // monotonic clock).  Returns
  // 1 when it wrote, 0 when nothing was due, -1 when the write failed (tried again a second
  // later).  When nothing moved it only compares, without a system call.  The one write
  // without a move comes at the first call when the modules followed are not those loaded.
  int saveIfDue(const std::vector<SavedPosition>& entries, int64_t nowMs);

 private:
  int writeTemporary();
  void reportFailure(const char* step, int code);

  std::string path_;
  std::string temporary_;  // "<path>.tmp": in the same directory, so that rename replaces
  std::ostream& report_;
  std::vector<SavedPosition> written_;  // what the file holds since the last load or save
  std::string text_;                    // the file's text being written, kept for its capacity
  OncePerInterval saveGate{1000};       // saveIfDue's last write or try, monotonic ms
  bool failing_ = false;                // the last save failed and that has been reported
};
