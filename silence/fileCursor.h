// Where the reading of one records file stopped: the file's identity (device and inode) and
// the offset behind its last complete line, so that the next run reads only what came since.
// catchUp() goes on from there and hands every record to the hearing:
//   the same file, as long or longer    from the offset to the last complete line
//   a new file under the name (rotated) the renamed file, found beside it under any name by its
//                                       identity, from the offset to its end; then the new file
//                                       from its start
//   a file that shrank, or none known   the file from its start (all the file can tell)
// An unfinished last line is left for the next run.  Reads in pieces of the size of a record
// input's buffer, so that a line too long is the same in the live file as in its rotated files;
// a line longer than a piece is passed over (and counted).  Owns nothing between calls but the
// position.
//
//   FileCursor cursor("/var/log/tmstest/central.log");
//   cursor.restore(device, inode, offset);     // what the state file kept, if anything
//   if (cursor.catchUp(hearing) != 0) ...      // errno of what failed
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "records/recordInput.h"
#include "silence/hearing.h"

class FileCursor {
 public:
  // How the last catchUp began.
  enum Start { Continued, AfterRotation, Whole };

  static const size_t PieceSize = RecordInput::BufferSize;

  explicit FileCursor(std::string path) : path_(std::move(path)) {}

  void restore(dev_t device, ino_t inode, off_t offset);
  // Whether the kept position no longer fits the file at the path: the file shrank, or another
  // file took the name and the one read is not found beside it as long as the position.  False
  // without a position, and while no file is there (the read then fails and keeps the position).
  bool positionLost() const;
  // 0, or the errno of the open or read that failed (the position is then left as it was).
  int catchUp(Hearing& hearing);

  const std::string& path() const { return path_; }
  bool known() const { return known_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  off_t offset() const { return offset_; }
  Start start() const { return start_; }
  // What the last catchUp read and made of it.
  unsigned long long bytesRead() const { return bytesRead_; }
  unsigned long long records() const { return records_; }
  unsigned long long tooLong() const { return tooLong_; }

 private:
  // Reads fd from offset to its last complete line; the offset behind that line, or -1.
  off_t readFrom(int fd, off_t offset, Hearing& hearing);
  // The renamed file: an entry of the folder under one of logrotate's names for the file, with
  // the identity kept, open; or -1.
  int openRenamed() const;

  std::string path_;
  bool known_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  Start start_ = Whole;
  std::vector<char> piece;
  unsigned long long bytesRead_ = 0, records_ = 0, tooLong_ = 0;
  int readError = 0;
};
