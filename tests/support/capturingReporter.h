// A reporter for tests: while it lives it is the reporter in force and keeps every diagnostic
// line, newline included, in out or err (and each with its stream, in order, in lines); the one
// before it comes back when it ends.
#pragma once

#include <string>
#include <vector>

#include "support/reporter.h"

class CapturingReporter final : public Reporter {
 public:
  CapturingReporter() : previous(setReporter(this)) {}
  ~CapturingReporter() override { setReporter(previous); }
  std::string out, err;
  struct Line {
    Stream stream;
    std::string text;  // without its newline
  };
  std::vector<Line> lines;

 protected:
  bool write(Stream stream, const char* text, size_t length) override {
    (isStandardOutput(stream) ? out : err).append(text, length);
    lines.push_back({stream, std::string(text, length > 0 ? length - 1 : 0)});
    return true;
  }

 private:
  Reporter* previous;
};
