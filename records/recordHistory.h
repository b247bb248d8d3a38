// A records file and the files rotation made of it (RotatedFile, oldest first), read as one
// input: the rotated files the reading needs are handed to the file's RecordInput, which reads
// them, decompressed where they are compressed, ahead of the file itself.  Which are needed is
// decided cheaply, without reading a file through:
//  - for --since/--until, from each file's first record (the start of a compressed file is
//    cheap to read, its end is not) and its modification time;
//  - for -n, by counting back from the end of the file, then of the rotated files, newest
//    first, until enough records are found.
// A file whose first record cannot be read is kept: reading it says what is wrong.
//
// The choice by time is right for every record that reached its file at most ToleranceSeconds
// after its own time stamp (a relay's disk queue delivering late, or out of order across two
// files) and whose sender's clock was at most that far ahead: a file is passed over only when
// all of its records, so bounded, lie outside the times asked.  A record later than that, in a
// file beyond the times asked, is found by widening --since or --until to that file's days.
//
// The records file and its rotated files, oldest first, as one input (rotated() tells the
// files apart: their names, identities, sizes and times):
//
//   RecordInput input("/var/log/tmstest/central.log", false);
//   if (input.open() != 0) ...
//   RecordHistory history("/var/log/tmstest/central.log");
//   const bool ownNeeded = history.keepWithin(since, until);  // or none of it: all is read
//   input.readBefore(history.paths());
//   if (!ownNeeded) input.startAt(sizeOfTheFile);
//   ... input.nextLine() / input.fill(), then input.problems() for the files not read
//
// Owns the list; opens files only while it looks at them.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "records/recordFilter.h"
#include "records/recordInput.h"
#include "records/recordTail.h"
#include "records/rotatedFiles.h"

class RecordHistory {
 public:
  static const int64_t ToleranceSeconds = 4 * 3600;

  // The rotated files of the records file at path, listed when first needed (a file that holds
  // the last records asked needs none).
  explicit RecordHistory(const std::string& path) : path_(path) {}
  // Built from a list of rotated files (oldest first) instead, as tests need.
  RecordHistory(const std::string& path, const std::vector<RotatedFile>& rotated)
      : path_(path), rotated_(rotated), listed(true) {}

  const std::string& path() const { return path_; }
  // The rotated files still kept for reading, oldest first.
  const std::vector<RotatedFile>& rotated() const;
  std::vector<std::string> paths() const;

  // Keeps the rotated files whose records can lie within since..until (both included); true
  // when the records file itself can hold such records.
  bool keepWithin(int64_t since, int64_t until);
  // Keeps, of the rotated files, the newest ones that hold at least `needed` records passing
  // the filter (all of them when they hold fewer).  The offset the oldest one kept is to be
  // read from: where its last records needed begin when it is plain, else 0.
  off_t keepLast(unsigned long long needed, const RecordFilter& filter, RecordTail& finder);

  // The time of the first record of the file at path (the first lines that are no record are
  // passed over, up to a limit); false when it has none there or cannot be read.
  static bool firstRecordTime(const std::string& path, int64_t& seconds);
  // The number of records of an input just opened that pass the filter, counted up to `enough`.
  static unsigned long long countRecords(RecordInput& input, const RecordFilter& filter,
                                         unsigned long long enough);

 private:
  static bool firstRecordTimeReadOn(const std::string& path, int64_t& seconds);

  std::string path_;
  mutable std::vector<RotatedFile> rotated_;
  mutable bool listed = false;
};
