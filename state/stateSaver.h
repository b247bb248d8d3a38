// Saves a state file's text atomically: writes it to a new temporary file beside the file (a
// unique name, "<path>.tmp.XXXXXX"), flushes it to disk, locks it and renames it over the file,
// so that a crash at any moment leaves the old or the new file whole, and whoever opens the path
// finds it locked.  A save that fails leaves the old file untouched and no temporary file.
#pragma once

#include <string>

class StateSaver {
 public:
  // path: the state file's; mode: the new file's (the umask already applied).
  StateSaver(std::string path, unsigned mode);

  // The descriptor of the new file now at the path, open for writing and locked; or -1, with
  // failedStep() and error() saying what failed.
  int save(const std::string& text);
  const char* failedStep() const { return step_; }  // "creating", "writing", ...
  int error() const { return error_; }              // the errno of that step

  // Removes the temporary files that saves killed before their rename left beside the file.
  // For the holder of the file's lock, the only one that saves: none of them is being written.
  void removeLeftovers() const;

 private:
  int writeTemporary(const std::string& text);
  int fail(int fd, const char* step, int code);

  std::string path_;
  std::string temporary_;  // the name of the temporary file of the save in progress
  unsigned mode_;
  const char* step_ = nullptr;  // of the last failed save
  int error_ = 0;
};
