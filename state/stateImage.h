// What the state file on disk holds, kept once: the standings in it (offsets rewritten in place
// included), and, when it is exactly the text this program writes for them, that text and where
// each "file" line's offset field begins in it, so that offsets and tails are rewritten where
// they stand (their fields have a fixed width, see stateFormat.h): one pwrite and no flush.
// Owns those, and the text of a save in progress, which becomes the image once it is on disk
// (the two buffers keep their room for the next save).  Descriptors are the caller's.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "sources/moduleStanding.h"

class StateImage {
 public:
  // A file read whole up to this size is kept, for updates in place; a larger one is not, and
  // the first save writes it whole.
  static constexpr size_t MaxKeptText = 4 * 1024 * 1024;

  // Nothing is known of the file: no standings, no text.  Also where a reading of the file
  // starts: its bytes then come to read(), in order.
  void forget();

  void read(const char* bytes, size_t length);
  // The file read holds entries (and nothing more, or it is damaged: then inPlace is false).
  // Its text takes updates in place when inPlace and it is exactly what this program writes
  // for entries.
  void wasRead(const std::vector<ModuleStanding>& entries, bool inPlace);

  // The text of entries for a save, valid until the next call; the image is left as it is.
  // Files whose offset is not known (negative) are left out.
  const std::string& textFor(const std::vector<ModuleStanding>& entries);
  // The text of the last textFor is on disk now, flushed, for entries.
  void saved(const std::vector<ModuleStanding>& entries);

  // Whether entries are what the file holds and was flushed with (by a save or as read), no
  // update in place since.
  bool flushedWith(const std::vector<ModuleStanding>& entries) const {
    return flushed_ && entries == entries_;
  }

  // Writes the offsets and tails of entries that moved into fd, from the first to the last of
  // them.  Returns 1 when it wrote, 0 when nothing differs or the file cannot take it in place
  // (another module, file, head or night, or its text is not known), -1 when the write failed,
  // with its errno in error; the text is not known after that.  Without a difference it only
  // compares, without a system call.
  int update(int fd, const std::vector<ModuleStanding>& entries, int& error);

 private:
  std::vector<ModuleStanding> entries_;  // what the file holds, updates in place included
  bool flushed_ = false;                 // entries_ reached the disk whole, no update since
  bool known_ = false;                   // text_ is exactly what the file holds
  size_t readBytes_ = 0;                 // of the file being read, also those not kept
  std::string text_;                     // the file's text when known_ (or being read)
  std::vector<size_t> fieldAt_;          // where in text_ each "file" line's offset begins
  std::string next_;                     // the text of textFor, and its fields
  std::vector<size_t> nextFieldAt_;
  std::string field_;  // an offset and tail being formatted, kept for its capacity
};
