// A reporter for tests: while it lives it is the reporter in force and keeps every diagnostic
// line, newline included, in out or err; the one before it comes back when it ends.
#pragma once

#include <string>

#include "support/reporter.h"

class CapturingReporter final : public Reporter {
 public:
  CapturingReporter() : previous(setReporter(this)) {}
  ~CapturingReporter() override { setReporter(previous); }
  std::string out, err;

 protected:
  bool write(Stream stream, const char* text, size_t length) override {
    (stream == Out ? out : err).append(text, length);
    return true;
  }

 private:
  Reporter* previous;
};
