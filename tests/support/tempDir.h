// A fresh directory under /tmp for one test, removed with everything in it when the object
// goes: TempDir dir; dir / "mod.2005-07-22" -> '/tmp/tms-test.Ab12Cd/mod.2005-07-22'.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tms-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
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
