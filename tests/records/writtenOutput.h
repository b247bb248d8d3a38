// What a writer puts through a real OutputBuffer into a file, read back: the bytes a terminal
// or a pipe would get, for the tests of the reader's forms.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

#include "records/outputBuffer.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

inline std::string written(const std::function<void(OutputBuffer&)>& write) {
  TempDir dir("tms-written");
  const std::string path = dir / "out";
  FILE* file = fopen(path.c_str(), "w");
  {
    OutputBuffer out(fileno(file));
    write(out);
  }
  fclose(file);
  return testSupport::readFile(path);
}
