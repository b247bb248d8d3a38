// Raw reads on the stream's descriptor, for following a file that another process appends to.
#include "support/rwFileExt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

int RWFileExt::readBytes(char* buffer, unsigned maxBytes) {
  if (!isValid()) return -1;
  const int fd = fileno(GetStream());
  // The stream reads ahead: after a positioning call or a byte read the descriptor may stand
  // beyond the stream's position.  Bring it back once; later calls read straight on, so a
  // poll that finds nothing new costs a single read(2).
  if (descriptorBehind) {
    const long position = std::ftell(GetStream());
    if (position < 0 || lseek(fd, position, SEEK_SET) < 0) return -1;
    descriptorBehind = false;
  }
  const size_t wanted = maxBytes > INT_MAX ? INT_MAX : maxBytes;
  return static_cast<int>(read(fd, buffer, wanted));
}

int RWFileExt::identity(FileIdentity& identity) {
  if (!isValid()) return -1;
  struct stat info;
  if (fstat(fileno(GetStream()), &info) != 0) return -1;
  identity = FileIdentity::of(info);
  return 0;
}

int RWFileExt::fileId(const char* fileName, unsigned& ownerUid, unsigned& ownerGid) {
  struct stat info;
  if (stat(fileName, &info) != 0) return -1;
  ownerUid = info.st_uid;
  ownerGid = info.st_gid;
  return 0;
}

int RWFileExt::fileTimes(const char* fileName, long& accessTime, long& modifyTime,
                         long& changeTime) {
  struct stat info;
  if (stat(fileName, &info) != 0) return -1;
  accessTime = static_cast<long>(info.st_atime);
  modifyTime = static_cast<long>(info.st_mtime);
  changeTime = static_cast<long>(info.st_ctime);
  return 0;
}

int RWFileExt::size(const char* fileName, long& bytes) {
  struct stat info;
  if (stat(fileName, &info) != 0) return -1;
  bytes = static_cast<long>(info.st_size);
  return 0;
}
