// Reads the lines of a state file (see stateFormat.h), one complete line at a time, into the
// standings they hold, and keeps what it learns for the report: the version, the end line and
// its count, the lines it could not read.  Tolerant: a bad line is counted and skipped, and the
// good entries around it are kept.  Appends to the entries it is given, which must outlive it.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "support/moduleStanding.h"

class StateParser {
 public:
  explicit StateParser(std::vector<ModuleStanding>& entries) : entries_(entries) {}

  // A complete line without its newline; tooLong when it was longer than StateFormat::MaxLine
  // and only its start is in [begin, end).  False when the rest of the file is not worth
  // reading: the first line is no header this program reads.
  bool take(const char* begin, const char* end, bool tooLong);

  int lines() const { return lineNumber_; }
  int version() const { return version_; }
  bool laterVersion() const { return laterVersion_; }
  bool ended() const { return ended_; }
  bool countAgrees() const { return announced_ == entryLines_; }
  uint64_t announced() const { return announced_; }
  uint64_t entryLines() const { return entryLines_; }
  int badLines() const { return badLines_; }
  int firstBadLine() const { return firstBadLine_; }

 private:
  bool entryV1(const char* begin, const char* end);
  bool lineV2(const char* begin, const char* end);
  bool moduleLine(const char* begin, const char* end);
  static bool fileLine(const char* begin, const char* end, ModuleStanding& standing);
  void badLine();

  std::vector<ModuleStanding>& entries_;
  std::unordered_set<std::string> modules_;  // the modules of entries_, to refuse a second entry
  int lineNumber_ = 0;                       // of the last line taken, from 1
  int version_ = 0;                          // of the header; 0: no header this program reads
  bool laterVersion_ = false;                // the header of a version this program does not know
  bool inModule_ = false;                    // the last module line was good
  bool ended_ = false;                       // the end line has been seen
  uint64_t announced_ = 0;                   // the count on the end line
  uint64_t entryLines_ = 0;                  // lines between the header and the end line
  int badLines_ = 0;  // entry lines that could not be read, and lines after the end
  int firstBadLine_ = 0;
};
