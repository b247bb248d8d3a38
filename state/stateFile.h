// The file of where each module stands (sources/moduleStanding.h), kept across restarts: a
// coordinator over the parts that each do one job.  The text is written by StateWriter and
// read back by StateParser through StateReader (the format is in stateFormat.h); the file is
// held locked by StateLock and saved whole by StateSaver; StateImage is what the file holds,
// and rewrites its offsets in place.  A StateFile owns its path and those parts.  Problems are
// reported as single lines on the report stream given at construction, news that asks for
// nothing (a first start, saving that works again) on the news stream; both must outlive the
// StateFile.
//
// The file is the program's own.  load() takes an advisory lock (flock) on it, held until the
// StateFile ends: a second program given the same file learns that it is in use.  Nothing is
// written before that lock is held: a missing file is made at once (also where a symbolic link
// to a file not made yet points), and a path where none can be made is refused.  A path that
// holds anything but a state file of a version this program reads (and is not empty) is never
// written: not a module's log named by a slip, not a directory, not a later version's file.
//
// Use in the loop:
//   StateFile state(stateFilePath, reporterStream(Reporter::Warn),   // TMS_STATE_FILE, if set
//                   reporterStream(Reporter::Note));
//   if (state.load(saved) == StateFile::InUse) exit(1);
//   if (!state.writable()) ... run without keeping positions
//   ... after each round that sent: state.saveIfDue(now, ms); state.updateInPlace(now);
//   ... at the stop: state.save(now);
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "sources/moduleStanding.h"
#include "state/stateImage.h"
#include "state/stateLock.h"
#include "state/stateSaver.h"
#include "support/oncePerInterval.h"

class StateParser;

class StateFile {
 public:
  // What load() found.
  static constexpr int Loaded = 0;     // the whole file was good
  static constexpr int NoFile = 1;     // no file yet, or an empty one: a first start
  static constexpr int Damaged = -1;   // cut short or with bad lines: the good entries are kept
  static constexpr int Unusable = -2;  // not readable, not a file, not a state file, or
                                       // missing and not to be made: never written (see
                                       // writable)
  static constexpr int InUse = -3;     // another program holds the file's lock

  StateFile(std::string path, std::ostream& report, std::ostream& news);
  // Both kinds of line on one stream.
  StateFile(std::string path, std::ostream& report) : StateFile(std::move(path), report, report) {}
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::string& path() const { return path_; }

  // Takes the file's lock, replaces entries with the standings the file holds, in file order,
  // and returns one of the values above.  Anything but `Loaded` writes one line naming the
  // file and the problem.  Never throws on any content; a later entry for a module already
  // read counts as a bad line.  A missing file is created empty, so that it can be locked; a
  // symbolic link to a file not made yet is followed, and the file made there (the first save
  // then puts a file in place of the link, as for a link to a file that is there).
  int load(std::vector<ModuleStanding>& entries);

  // Whether the file may be written: exactly while its lock is held, that is after a load that
  // found no file (and made one), an empty one, or a state file (whole or damaged); false
  // before load and after Unusable and InUse.  The lock goes when the StateFile ends.
  bool writable() const { return lock_.held(); }

  // Writes entries whole through StateSaver: the old file or the new one is whole at any
  // moment, and the file is locked throughout.  Returns 0, or -1 with the old file untouched
  // and no temporary file left (also when not writable).  Reports once when saving starts to
  // fail and once when it works again.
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
  int refuse(const StateLock::Result& taken);
  int unusableBecause(const std::string& what, bool somethingThere = true);
  int readFile(std::vector<ModuleStanding>& entries);
  void reportDamage(const StateParser& parser, int readError, bool cutShort, size_t kept);
  void reportFailure(const char* step, const std::string& file, int code);

  std::string path_;
  std::ostream& report_;
  std::ostream& news_;
  unsigned mode_;   // of a new file: 0644 less the umask
  StateLock lock_;  // the file at path_, once load has taken it
  StateSaver saver_;
  StateImage image_;               // what the file at path_ holds, as far as it is known
  OncePerInterval saveGate{1000};  // saveIfDue's last write or try, monotonic ms
  bool failing_ = false;           // the last save failed and that has been reported
};
