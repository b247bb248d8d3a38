// The look-back that a records file's rotated files hold, heard when the view cannot go on from
// a kept position (its first run, or a kept position that no longer fits the file): the rotated
// files (RecordHistory) that can hold records of the look-back or later, chosen by their first
// record and modification time without reading them through, read oldest first as one input,
// decompressed where compressed; each record goes to the hearing.  Files given to skip (another
// input of the same run, by identity) are left out, so that no record is counted twice.
// Owns nothing between calls.
//
//   RotatedHearing rotated(path, lookBackStart);
//   rotated.skipIdentity(device, inode);  // for each input of the run
//   rotated.hear(hearing);
//   for (auto& problem : rotated.problems()) ...
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "records/recordInput.h"
#include "silence/hearing.h"

class RotatedHearing {
 public:
  RotatedHearing(const std::string& path, int64_t lookBackStart)
      : path(path), lookBackStart(lookBackStart) {}

  void skipIdentity(dev_t device, ino_t inode) { skipped.emplace_back(device, inode); }
  // Reads the rotated files chosen into the hearing.
  void hear(Hearing& hearing);

  // What the last hear() read.
  size_t files() const { return files_; }
  unsigned long long records() const { return records_; }
  unsigned long long tooLong() const { return tooLong_; }
  // The files (or parts) that could not be read, and why; they are passed over.
  const std::vector<RecordInput::Problem>& problems() const { return problems_; }

 private:
  std::string path;
  int64_t lookBackStart;
  std::vector<std::pair<dev_t, ino_t>> skipped;
  size_t files_ = 0;
  unsigned long long records_ = 0, tooLong_ = 0;
  std::vector<RecordInput::Problem> problems_;
};
