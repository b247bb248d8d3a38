// Sleeps between the rounds of a followed read until something may have come: a followed file
// changed (from the kernel's file change events, through the daemon's own FileChangeWatch), a
// pipe or standard input has data, a signal arrived, or the round's time passed.  What the
// events miss (a file system that reports nothing, a name the watch does not cover) the next
// round finds anyway.  It also wakes when the reader of the output went away (a pipe's reader
// ended), which nothing written would show while there is nothing to write.  Owns the watch.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

class FileChangeWatch;

class FollowWake {
 public:
  // Lines on watches the kernel refused go to report, which must outlive the object.
  explicit FollowWake(std::ostream& report);
  ~FollowWake();
  FollowWake(const FollowWake&) = delete;
  FollowWake& operator=(const FollowWake&) = delete;

  // Wakes on changes of the file at path and of files that take its name (input: its index).
  void watchFile(unsigned input, const std::string& path);
  // The file the input reads now, so that its writes still wake once it was renamed away.
  void fileOpened(unsigned input, int fd);
  // The output to watch for its reader going away: a pipe or a socket (a file or a terminal
  // has no reader to lose).
  void watchOutput(int fd) { output = fd; }
  // Waits up to milliseconds; streams are descriptors to wake on when readable (or closed).
  void wait(const std::vector<int>& streams, int milliseconds);
  // The watched output has no reader any more: nothing written there will be read.
  bool outputGone() const { return gone; }

 private:
  std::unique_ptr<FileChangeWatch> watch;
  unsigned inputs = 0;
  int output = -1;
  bool gone = false;
};
