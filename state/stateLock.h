// The state file held open under an advisory lock (flock), so that one program at a time keeps
// its positions in it: a second program given the same file learns that it is in use.  Owns the
// descriptor it holds; closing it, when another is held, on release() and when the StateLock
// ends, lets the lock go.
#pragma once

#include <string>

class StateLock {
 public:
  // What take() returns besides 0 (held) and a positive errno.
  static constexpr int InUse = -1;     // another process holds the file's lock
  static constexpr int NotAFile = -2;  // the path names no regular file (see directory())

  // path: the state file's; mode: a new file's (the umask already applied).
  StateLock(std::string path, unsigned mode) : path_(std::move(path)), mode_(mode) {}
  ~StateLock() { release(); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Opens the file at the path and locks it; returns 0 when it holds it.  A file that is missing
  // is made, so that it is locked from the start and nothing is ever written to a path whose
  // file this program does not hold locked; a symbolic link to a file not made yet is followed
  // and the file made where it points.  A file that may not be written is held open for reading.
  int take();
  // The last take() made the file, or found it empty through a link to a file not there at
  // first: either way it holds no positions.
  bool created() const { return created_; }
  // The error of the last take() is that of making a missing file.
  bool makingFailed() const { return makingFailed_; }
  // The last take() found a directory (NotAFile).
  bool directory() const { return directory_; }

  // fd, open for writing and locked, is the file now (a save renamed it into place); the file
  // held until now is closed, which lets its lock go.
  void hold(int fd);
  void release();

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }                   // -1 when none is held
  bool forWriting() const { return forWriting_; }  // fd() is open for writing

 private:
  std::string path_;
  unsigned mode_;
  int fd_ = -1;
  bool forWriting_ = false;
  bool created_ = false;
  bool makingFailed_ = false;
  bool directory_ = false;
};
