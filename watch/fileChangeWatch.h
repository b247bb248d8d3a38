// Tells the polling loop which sources' files have changed, so that it polls those at once
// instead of at its next one-second round.  Owns one inotify descriptor, closed with the object.
// Each module's directory gets one watch, shared by all the modules in it; a followed file that
// the directory no longer reports (renamed away, or its directory gone) gets a watch of its own.
// Events mark sources, named by the loop's source index; a mark stays until the loop takes it.
// Single thread.
//
//   FileChangeWatch watch(FileChangeWatch::NoLimit, reporterStream(Reporter::Err));
//   watch.watchModule(0, "/logs/ccd");   // /logs is watched for 'ccd.*', e.g. 'ccd.2026-12-14'
//   watch.watchOpenFile(0, fd, "/logs/ccd.2026-12-14");
//   if (watch.waitUpTo(1000) > 0)
//     for (unsigned s = 0; s < count; ++s) if (watch.takeMark(s)) poll(s);
//
// Whatever is not watched (a watch the kernel refused, a directory that is missing or gone, a
// file system that reports nothing, an event queue that overflowed) is left to the one-second
// round, which keeps polling every source.
#pragma once

#include <limits.h>
#include <sys/inotify.h>

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

class FileChangeWatch {
 public:
  static constexpr int NoLimit = -1;

  // maxWatches caps the watches this object places (NoLimit: only the kernel's own limit); a
  // watch over the cap fails as the kernel's limit does.  Diagnostic lines go to report, which
  // must outlive the object.
  FileChangeWatch(int maxWatches, std::ostream& report);
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  // False when the kernel gave no descriptor: nothing is watched, waitUpTo only sleeps.
  bool isValid() const { return fd >= 0; }
  // For a caller that polls it beside other descriptors and then calls readChanges().
  int descriptor() const { return fd; }

  // Registers source as the module whose daily files are '<basePath>.<date>' and watches the
  // module's directory for them.  0: watched; -1: not watched, said once on the report stream,
  // and left to the one-second round (a missing directory is tried again by rewatchMissing());
  // -2: source was registered before (once each).
  int watchModule(unsigned source, const char* basePath);

  // The file source now reads: fd, opened from path.  Needs no watch of its own while the file
  // keeps its name (nor once deleted: the directory goes on reporting its writes); once renamed
  // away, the open file gets a watch through fd, so fd must stay open until the next call for
  // this source, forgetOpenFile() or the end of the object.  Both calls also check that the
  // module's directory is still the one watched (one system call).  0, or -1 for an unknown
  // source.
  int watchOpenFile(unsigned source, int fd, const char* path);
  void forgetOpenFile(unsigned source);

  // Tries again the modules whose directory was missing or went away, as the one-second round
  // passes; a module watched again is marked.  Returns the number watched again; without such
  // modules it costs nothing.
  int rewatchMissing();

  // Waits until a source is marked, the time passes (milliseconds; negative: no limit) or a
  // signal arrives.  Events that mark nothing do not end the wait.  Returns the number of
  // marked sources (at once if some already are), 0 when the time passed, -1 when a signal
  // (or a failing poll) ended the wait.
  int waitUpTo(int milliseconds);

  // Reads pending events without waiting (up to some thousands; the rest stay pending and keep
  // the descriptor readable); returns the number of marked sources.
  int readChanges();

  bool isMarked(unsigned source) const { return source < marks.size() && marks[source]; }
  // The mark of source, cleared.
  bool takeMark(unsigned source);
  int markedCount() const { return marked; }

  // The module's directory is watched now (else the one-second round alone finds changes).
  bool isWatched(unsigned source) const;
  int watchCount() const { return watches; }

 private:
  enum class State : unsigned char { Unknown, Watched, Missing, Unwatchable };

  struct Module {
    std::string basePath;  // as given: '/logs/ccd'
    std::string dirPath;   // '/logs'; '.' for a bare name
    std::string prefix;    // what every file name of the module starts with: 'ccd.'
    std::string openName;  // name the open file was opened by: 'ccd.2026-12-14'; empty if none
    int openFd = -1;       // the source's descriptor of that file (not owned), -1 if none
    int dir = -1;          // index in dirs while State::Watched, else -1
    int fileWd = -1;       // watch on the open file, placed once it was renamed away
    State state = State::Unknown;
    bool reported = false;  // a failed watch was already said
  };
  struct Directory {
    int wd = -1;                    // -1: free slot
    std::string path;               // as first given
    std::vector<unsigned> sources;  // modules in this directory
  };
  struct Target {
    bool isFile;  // a file watch (index: source) or a directory watch (index: in dirs)
    unsigned index;
  };

  // Writes and truncations (O_TRUNC, ftruncate) report IN_MODIFY; a module file appearing,
  // IN_CREATE or IN_MOVED_TO; the followed file going, IN_DELETE or IN_MOVED_FROM; the directory
  // itself going, the *_SELF events.  Opening, reading, closing and changes of mode or times
  // change no content and are left out: they would wake the loop for nothing (its own reads
  // among them).  Without IN_EXCL_UNLINK, a deleted file still open keeps reporting its writes
  // here under its old name.
  static constexpr unsigned DirectoryMask = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                            IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                            IN_ONLYDIR;
  static constexpr unsigned FileMask = IN_MODIFY;
  static constexpr size_t MaxEventSize = sizeof(inotify_event) + NAME_MAX + 1;
  static constexpr size_t BufferSize = 16 * 1024;  // some 500 events of a short name
  static constexpr int MaxReadsPerCall = 16;

  int addWatch(const char* path, unsigned mask);
  void removeWatch(int wd);
  int watchDirectory(unsigned source);
  void followOpenFile(unsigned source);
  void unfollowOpenFile(unsigned source);
  void checkDirectory(unsigned source);
  void loseDirectory(unsigned dirIndex);
  void handle(const inotify_event& event);
  void mark(unsigned source);
  void markAll();
  void say(unsigned source, int error);

  int fd;
  int maxWatches;
  std::ostream& report;
  int watches = 0;                   // watches placed and not yet removed
  int missing = 0;                   // modules in State::Missing
  int marked = 0;                    // non-zero entries in marks
  std::vector<unsigned char> marks;  // by source: changed since the mark was last taken
  std::vector<Module> modules;       // by source
  std::vector<Directory> dirs;
  std::unordered_map<int, Target> targets;  // by watch descriptor
  alignas(inotify_event) char buffer[BufferSize];
};
