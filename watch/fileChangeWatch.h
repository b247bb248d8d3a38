// Tells the polling loop which sources' files have changed, so that it polls those at once
// instead of at its next one-second round.  Owns one inotify descriptor, closed with the object.
// Each module's directory gets one watch, shared by all the modules in it, for names appearing,
// moving and going only; each file a source reads (the one it follows, and one it still reads
// for a while after leaving it) gets a watch of its own, through the source's descriptor, for
// being written, cut, moved or deleted.  So a file nobody follows costs nothing however often
// it is written, and a followed file is heard wherever it has gone.  Events mark sources, named
// by the loop's source index; a mark stays until the loop takes it.  Single thread.
//
//   FileChangeWatch watch(FileChangeWatch::NoLimit, reporterStream(Reporter::Err));
//   watch.watchModule(0, "/logs/ccd");   // /logs is watched for 'ccd.*', e.g. 'ccd.2026-12-14'
//   watch.watchOpenFile(0, fd);          // fd: the source's descriptor of /logs/ccd.2026-12-14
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

  // The files source reads now: fds[0, count), the one it follows first (negative entries are
  // skipped).  Each is watched through its descriptor, which names it whatever its path is
  // now, so every fd must stay open until the next call for this source, forgetOpenFile() or
  // the end of the object.  A file several sources read is watched once and marks them all.
  // Both calls also check that the module's directory is still the one watched (one system
  // call).  0, or -1 for an unknown source.
  int watchOpenFiles(unsigned source, const int* fds, int count);
  int watchOpenFile(unsigned source, int fd) { return watchOpenFiles(source, &fd, 1); }
  void forgetOpenFile(unsigned source) { watchOpenFiles(source, nullptr, 0); }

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
    std::string basePath;      // as given: '/logs/ccd'
    std::string dirPath;       // '/logs'; '.' for a bare name
    std::string prefix;        // what every file name of the module starts with: 'ccd.'
    std::vector<int> fileWds;  // the watches of the files the source reads now
    int dir = -1;              // index in dirs while State::Watched, else -1
    State state = State::Unknown;
    bool reported = false;  // a failed watch was already said
  };
  struct Directory {
    int wd = -1;                    // -1: free slot
    std::string path;               // as first given
    std::vector<unsigned> sources;  // modules in this directory
  };
  struct Target {
    bool isFile = false;  // a file watch, or a directory watch (index: in dirs)
    unsigned index = 0;
    std::vector<unsigned> readers;  // a file watch: the sources that read the file
  };

  // A directory reports a module file appearing (IN_CREATE, IN_MOVED_TO) or going (IN_DELETE,
  // IN_MOVED_FROM), and its own going (the *_SELF events); the writes of the files in it are
  // left out, so that a neighbour's busy file wakes nobody.  A followed file reports writes and
  // truncations (O_TRUNC, ftruncate), both IN_MODIFY, and being renamed; it goes on reporting
  // its writes after it was deleted or renamed away, as long as it is open.  Opening, reading,
  // closing and changes of mode or times change no content and are left out: they would wake
  // the loop for nothing (its own reads among them).
  static constexpr unsigned DirectoryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  static constexpr unsigned FileMask = IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF;
  static constexpr size_t MaxEventSize = sizeof(inotify_event) + NAME_MAX + 1;
  static constexpr size_t BufferSize = 16 * 1024;  // some 500 events of a short name
  static constexpr int MaxReadsPerCall = 16;

  int addWatch(const char* path, unsigned mask);
  void removeWatch(int wd);
  int watchDirectory(unsigned source);
  // The watch of the open file fd for source; -1 when none could be placed (said once).
  int watchFile(unsigned source, int fd);
  void dropReader(int wd, unsigned source);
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
  std::vector<int> nowWatched;              // scratch of watchOpenFiles
  alignas(inotify_event) char buffer[BufferSize];
};
