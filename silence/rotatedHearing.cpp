#include "silence/rotatedHearing.h"

#include <stdint.h>

#include <memory>

#include "records/recordHistory.h"
#include "support/errorText.h"

void RotatedHearing::hear(Hearing& hearing) {
  files_ = 0;
  records_ = tooLong_ = 0;
  problems_.clear();
  RecordHistory history(path);
  history.keepWithin(lookBackStart, INT64_MAX);
  std::vector<std::string> paths;
  for (const RotatedFile& file : history.rotated()) {
    bool skip = false;
    for (const auto& identity : skipped) {
      if (identity.first == file.device && identity.second == file.inode) skip = true;
    }
    if (!skip) paths.push_back(file.path);
  }
  if (paths.empty()) return;
  files_ = paths.size();
  // The newest is the input's own file, the others are read ahead of it: one stream, oldest
  // first, each decompressed as its content says.  One that cannot be opened is said and
  // passed over.
  std::unique_ptr<RecordInput> owned;
  while (!paths.empty()) {
    owned.reset(new RecordInput(paths.back(), false));
    paths.pop_back();
    const int error = owned->open();
    if (error == 0) break;
    problems_.push_back({owned->path(), ErrorText(error).c_str()});
    owned.reset();
  }
  if (!owned) return;
  RecordInput& input = *owned;
  input.readBefore(paths);
  RecordLine record;
  const char* line;
  size_t length;
  for (;;) {
    while (input.nextLine(line, length)) {
      if (record.read(line, length) == RecordLine::Parsed) {
        hearing.add(record);
        ++records_;
      }
    }
    if (input.fill() != RecordInput::Data) break;
  }
  tooLong_ = input.tooLong();
  for (const RecordInput::Problem& problem : input.problems()) problems_.push_back(problem);
}
