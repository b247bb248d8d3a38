// The files that rotation made of a records file, found beside it by their names, oldest first:
// the numbered ones logrotate gives ('central.log.1', 'central.log.2.gz', ... the higher number
// the older) and the dated ones of its 'dateext' with the default date format
// ('central.log-20261215', 'central.log-20261214.gz', ... the earlier date the older), each
// with or without a compressor's suffix.  Where both kinds lie beside each other (the
// configuration changed), the two are put in one order by their modification times.  A
// numbered file that is there both plain and compressed is being compressed: the plain one is
// whole and the compressed one not yet, so only the plain one is listed.  Each file is told
// apart by its identity (device and inode, kept when logrotate renames it, new when it
// compresses it), its size and its modification time, as they were when listed.
//
//   for (const RotatedFile& file : rotatedFilesOf("/var/log/tmstest/central.log")) ...
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct RotatedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // seconds since the epoch
};

// The rotated files of the file at path, oldest first; none when the directory cannot be read.
std::vector<RotatedFile> rotatedFilesOf(const std::string& path);

// Whether name (without its directory) is one of the rotated names of base; rank is then its
// place in age: the number of a numbered name (higher is older), or the date of a dated one as
// YYYYMMDD (higher is newer); dated tells which.
bool isRotatedName(const std::string& base, const std::string& name, long& rank, bool& dated,
                   bool& compressed);
