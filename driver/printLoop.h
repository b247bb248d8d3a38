// -printOnly, one round at a time: the new raw lines of every module whose file is open go to a
// descriptor (standard output), each poll's text followed by an empty line.  A module whose file
// could not be opened stays silent, unless it only lacked a descriptor.  The raw lines are the
// product here, not diagnostics: they are written whole, waiting for a slow reader.  The
// descriptor stays the caller's.
#pragma once

#include "driver/round.h"

class ModuleSet;

class PrintLoop {
 public:
  explicit PrintLoop(int outFd = 1) : outFd(outFd) {}

  // Stops at the first text that cannot be written (outputGone, said on standard error).
  Round runRound(ModuleSet& modules);

 private:
  int outFd;
};
