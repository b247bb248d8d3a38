// A fresh directory under /tmp for one test or benchmark run, removed with everything in it
// when the object goes: TempDir dir; dir / "mod.2005-07-22" ->
// '/tmp/tms-test.Ab12Cd/mod.2005-07-22'.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

class TempDir {
 public:
  // A directory that cannot be made leaves nothing sensible to test: the run ends.
  explicit TempDir(const std::string& prefix = "tms-test") {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    dir = pattern;
  }
  ~TempDir() {
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return dir; }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }

 private:
  std::string dir;
};
