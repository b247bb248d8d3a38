// What the view of who went silent keeps between two runs, in a small text file: for each input
// where its reading stopped (FileCursor), and for each workstation and label what was heard
// (Hearing), so that a run every minute reads only the records that came since.
//
//   tmsRecords silence 1
//   input <device> <inode> <offset> <path>
//   heard <last> <last heartbeat> <workstation> <label> [<night>:<records>:<errors>]...
//
// Times are seconds since the epoch, '-' for never; texts are escaped (%XX for '%', blanks,
// control characters and DEL) so that each is one word.  A file that is missing, of another
// version or does not parse is no state: the inputs are then read whole.  Written atomically
// (StateSaver: a temporary file beside it, flushed, renamed over it).
#pragma once

#include <string>
#include <vector>

#include "silence/fileCursor.h"
#include "silence/hearing.h"

namespace silenceState {

// Reads the text into the hearing and the cursors (one is added for each input kept); false,
// with nothing added, when the text is not such a state.
bool parse(const std::string& text, Hearing& hearing, std::vector<FileCursor>& cursors);
std::string format(const Hearing& hearing, const std::vector<FileCursor>& cursors);

// 0 when the file was read (also when it is not a state: then *valid is false), ENOENT when
// there is none, else the errno of the failed read.
int load(const std::string& path, Hearing& hearing, std::vector<FileCursor>& cursors, bool* valid);
// 0, or the errno of the failed save.
int save(const std::string& path, const Hearing& hearing, const std::vector<FileCursor>& cursors);

}  // namespace silenceState
