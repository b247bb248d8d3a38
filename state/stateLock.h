// The state file held open under an advisory lock (flock), so that one program at a time keeps
// its positions in it: a second program given the same file learns that it is in use.  Taking
// it is two steps, each with its own result: open() finds or makes the file at the path, and
// lock() locks what was opened and keeps it when it is still the file at the path.  A StateLock
// owns the descriptor it holds; closing it, when another is held, on release() and when the
// StateLock ends, lets the lock go.  An Opened owns its descriptor until lock() takes it.
#pragma once

#include <sys/types.h>

#include <string>

class StateLock {
 public:
  // What a step found; error is the errno where one says why.
  enum class Found {
    File,        // held (or opened): a file that may hold positions
    NewFile,     // held (or opened): made just now, or found empty through a link to a file
                 // not there at first; either way it holds no positions
    Moved,       // lock() only: the path names another file now; open it again
    InUse,       // another process holds the file's lock
    Directory,   // the path names a directory
    NotAFile,    // the path names something else that is no regular file
    CannotMake,  // the file is missing and cannot be made there
    Failed,      // opening, a look at the file or locking failed
  };
  struct Result {
    Found found;
    int error;  // the errno of CannotMake and Failed, else 0
    bool held() const { return found == Found::File || found == Found::NewFile; }
  };

  // The file at the path opened, not locked yet; closed when it ends unless lock() took it.
  class Opened {
   public:
    explicit Opened(Result result) : result_(result) {}
    Opened(Result result, int fd, bool forWriting, dev_t device, ino_t inode);
    ~Opened();
    Opened(Opened&& other) noexcept;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    Opened& operator=(Opened&&) = delete;

    const Result& result() const { return result_; }

   private:
    friend class StateLock;
    Result result_;
    int fd_ = -1;
    bool forWriting_ = false;  // fd_ is open for writing
    dev_t device_ = 0;         // of the file opened, to tell whether the path still names it
    ino_t inode_ = 0;
  };

  // path: the state file's; mode: a new file's (the umask already applied).
  StateLock(std::string path, unsigned mode) : path_(std::move(path)), mode_(mode) {}
  ~StateLock() { release(); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Opens the file at the path.  A file that is missing is made, so that it is locked from the
  // start and nothing is ever written to a path whose file this program does not hold locked; a
  // symbolic link to a file not made yet is followed and the file made where it points.  A file
  // that may not be written is opened for reading.
  Opened open() const;
  // Locks what open() found and holds it when the path still names it (File or NewFile, as
  // opened); Moved when it was renamed away meanwhile (another program saving just then).  The
  // file held until now is let go either way.
  Result lock(Opened&& opened);
  // The two steps until the file is held or refused.
  Result take();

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
};
