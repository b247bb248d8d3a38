#include "watch/fileChangeWatch.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "sources/modulePath.h"
#include "support/errorText.h"
#include "support/monotonicClock.h"

namespace {

int openDescriptor(std::ostream& report) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    report << "tmsTest: cannot watch files for changes: " << ErrorText(errno)
           << "; every module polled once a second" << std::endl;
  return fd;
}

}  // namespace

FileChangeWatch::FileChangeWatch(int maxWatches, std::ostream& report)
    : fd(openDescriptor(report)), maxWatches(maxWatches), report(report) {}

FileChangeWatch::~FileChangeWatch() {
  if (fd >= 0) close(fd);
}

int FileChangeWatch::watchModule(unsigned source, const char* basePath) {
  if (source >= modules.size()) {
    modules.resize(source + 1);
    marks.resize(source + 1);
  }
  Module& module = modules[source];
  if (module.state != State::Unknown) return -2;
  module.basePath = basePath;
  module.dirPath = modulePath::directory(basePath);
  module.prefix = modulePath::name(basePath);
  module.prefix += '.';
  module.state = State::Unwatchable;
  if (fd < 0) return -1;  // said once when the descriptor could not be had
  return watchDirectory(source);
}

int FileChangeWatch::watchDirectory(unsigned source) {
  Module& module = modules[source];
  int index = -1;
  for (size_t i = 0; i < dirs.size() && index < 0; ++i)
    if (dirs[i].wd >= 0 && dirs[i].path == module.dirPath) index = static_cast<int>(i);
  if (index < 0) {
    int wd = addWatch(module.dirPath.c_str(), DirectoryMask);
    if (wd < 0) {
      // A directory that is missing may still appear; other failures (the watch limit, a
      // directory we may not read) stay as they are.
      if (-wd == ENOENT) {
        module.state = State::Missing;
        ++missing;
      } else {
        module.state = State::Unwatchable;
      }
      say(source, -wd);
      return -1;
    }
    auto known = targets.find(wd);
    if (known != targets.end()) {
      index = static_cast<int>(known->second.index);  // the same directory by another path
    } else {
      for (size_t i = 0; i < dirs.size() && index < 0; ++i)
        if (dirs[i].wd < 0) index = static_cast<int>(i);
      if (index < 0) {
        index = static_cast<int>(dirs.size());
        dirs.emplace_back();
      }
      dirs[index].wd = wd;
      dirs[index].path = module.dirPath;
      Target& target = targets[wd];
      target.isFile = false;
      target.index = static_cast<unsigned>(index);
      ++watches;
    }
  }
  dirs[index].sources.push_back(source);
  module.dir = index;
  module.state = State::Watched;
  return 0;
}

int FileChangeWatch::addWatch(const char* path, unsigned mask) {
  // The cap (only for tests) counts a watch the kernel would give back, the same file's
  // again, as a new one.
  if (maxWatches != NoLimit && watches >= maxWatches) return -ENOSPC;
  int wd = inotify_add_watch(fd, path, mask);
  return wd < 0 ? -errno : wd;
}

void FileChangeWatch::removeWatch(int wd) {
  // The kernel still queues IN_IGNORED for it; an unknown descriptor is skipped.
  inotify_rm_watch(fd, wd);
  targets.erase(wd);
  --watches;
}

int FileChangeWatch::watchOpenFiles(unsigned source, const int* fds, int count) {
  if (source >= modules.size() || modules[source].state == State::Unknown) return -1;
  nowWatched.clear();
  for (int k = 0; k < count && fd >= 0; ++k) {
    if (fds[k] < 0) continue;
    const int wd = watchFile(source, fds[k]);
    if (wd >= 0) nowWatched.push_back(wd);
  }
  Module& module = modules[source];
  for (const int wd : module.fileWds) {
    bool kept = false;
    for (const int now : nowWatched) kept = kept || now == wd;
    if (!kept) dropReader(wd, source);
  }
  module.fileWds.assign(nowWatched.begin(), nowWatched.end());
  checkDirectory(source);
  return 0;
}

// The kernel gives the same watch for the same file however it is named, so a file that
// another source (or this one) watches already is found in targets.
int FileChangeWatch::watchFile(unsigned source, int openFd) {
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", openFd);
  const int wd = addWatch(path, FileMask);
  if (wd < 0) {
    say(source, -wd);
    return -1;
  }
  auto known = targets.find(wd);
  if (known == targets.end()) {
    Target& target = targets[wd];
    target.isFile = true;
    target.readers.push_back(source);
    ++watches;
    return wd;
  }
  std::vector<unsigned>& readers = known->second.readers;
  bool listed = false;
  for (const unsigned reader : readers) listed = listed || reader == source;
  if (!listed) readers.push_back(source);
  return wd;
}

// The last source to let go of a file removes its watch.
void FileChangeWatch::dropReader(int wd, unsigned source) {
  auto found = targets.find(wd);
  if (found == targets.end() || !found->second.isFile) return;  // gone with IN_IGNORED
  std::vector<unsigned>& readers = found->second.readers;
  for (size_t k = 0; k < readers.size(); ++k) {
    if (readers[k] != source) continue;
    readers.erase(readers.begin() + static_cast<long>(k));
    break;
  }
  if (readers.empty()) removeWatch(wd);
}

// A directory removed or renamed while a file in it is still open reports nothing until that
// file is closed; meanwhile a new directory at the same path would go unwatched.  So whenever a
// source lets go of its file, ask again what the path names: the same directory gives back the
// same watch (and costs one system call); anything else loses the old watch, and
// rewatchMissing() takes up the path.
void FileChangeWatch::checkDirectory(unsigned source) {
  Module& module = modules[source];
  if (module.state != State::Watched) return;
  int watched = dirs[module.dir].wd;
  int wd = inotify_add_watch(fd, module.dirPath.c_str(), DirectoryMask);
  if (wd == watched) return;
  if (wd >= 0 && targets.count(wd) == 0) inotify_rm_watch(fd, wd);  // placed by the question
  loseDirectory(module.dir);
  if (wd >= 0) rewatchMissing();  // another directory is there already
}

void FileChangeWatch::loseDirectory(unsigned index) {
  Directory& dir = dirs[index];
  removeWatch(dir.wd);  // after IN_IGNORED the kernel has removed it already: a harmless EINVAL
  for (unsigned source : dir.sources) {
    Module& module = modules[source];
    module.dir = -1;
    module.state = State::Missing;
    ++missing;
    mark(source);
  }
  dir.sources.clear();
  dir.wd = -1;
  dir.path.clear();
}

int FileChangeWatch::rewatchMissing() {
  if (missing == 0 || fd < 0) return 0;
  int watched = 0;
  for (unsigned source = 0; source < modules.size(); ++source) {
    if (modules[source].state != State::Missing) continue;
    --missing;
    if (watchDirectory(source) == 0) {
      mark(source);  // its file may have appeared before the watch
      ++watched;
    }
  }
  return watched;
}

void FileChangeWatch::handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    markAll();  // events were lost: any source may have changed
    return;
  }
  auto found = targets.find(event.wd);
  if (found == targets.end()) return;  // a watch already removed
  Target& target = found->second;
  if (target.isFile) {
    for (const unsigned reader : target.readers) mark(reader);
    if (event.mask & IN_IGNORED) {  // the file is gone for good, and its watch with it
      for (const unsigned reader : target.readers) {
        std::vector<int>& wds = modules[reader].fileWds;
        for (size_t k = 0; k < wds.size(); ++k)
          if (wds[k] == event.wd) wds.erase(wds.begin() + static_cast<long>(k--));
      }
      targets.erase(found);
      --watches;
    }
    return;
  }
  if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    // The directory is gone, or no longer at its path: its modules fall back to polling until
    // rewatchMissing() finds the path again.  Their open files stay watched.
    loseDirectory(target.index);
    return;
  }
  if (event.len == 0) return;
  for (unsigned source : dirs[target.index].sources) {
    Module& module = modules[source];
    if (strncmp(event.name, module.prefix.data(), module.prefix.size()) == 0) mark(source);
  }
}

int FileChangeWatch::readChanges() {
  if (fd < 0) return marked;
  // A bounded number of reads: a directory flooded faster than it is read must not keep the
  // caller here past its time; what is left is read by the next call.
  for (int reads = 0; reads < MaxReadsPerCall; ++reads) {
    ssize_t length = read(fd, buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: nothing pending
    for (ssize_t at = 0; at < length;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
      handle(*event);
      at += sizeof(inotify_event) + event->len;
    }
    // Room was left for one more event of any size: the queue was empty, no need to ask again.
    if (static_cast<size_t>(length) + MaxEventSize <= sizeof buffer) break;
  }
  return marked;
}

int FileChangeWatch::waitUpTo(int milliseconds) {
  if (marked > 0) return marked;
  if (fd < 0) return poll(nullptr, 0, milliseconds) < 0 ? -1 : 0;
  long deadline = milliseconds < 0 ? 0 : monotonicMilliseconds() + milliseconds;
  int timeout = milliseconds;
  for (;;) {
    pollfd ready = {fd, POLLIN, 0};
    int result = poll(&ready, 1, timeout);
    if (result < 0) return -1;  // EINTR: the caller looks at its signal flags
    if (result == 0) return 0;
    if (readChanges() > 0) return marked;
    // Only events that concern no source: wait out the rest of the time.
    if (milliseconds >= 0) {
      long left = deadline - monotonicMilliseconds();
      if (left <= 0) return 0;
      timeout = static_cast<int>(left);
    }
  }
}

bool FileChangeWatch::takeMark(unsigned source) {
  if (!isMarked(source)) return false;
  marks[source] = 0;
  --marked;
  return true;
}

void FileChangeWatch::mark(unsigned source) {
  if (marks[source]) return;
  marks[source] = 1;
  ++marked;
}

void FileChangeWatch::markAll() {
  for (unsigned source = 0; source < modules.size(); ++source)
    if (modules[source].state != State::Unknown) mark(source);
}

bool FileChangeWatch::isWatched(unsigned source) const {
  return source < modules.size() && modules[source].state == State::Watched;
}

void FileChangeWatch::say(unsigned source, int error) {
  Module& module = modules[source];
  if (module.reported) return;
  module.reported = true;
  report << "tmsTest: cannot watch " << module.basePath << " for changes: " << ErrorText(error)
         << "; polled once a second" << std::endl;
}
