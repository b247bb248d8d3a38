// Decides whether a record is shown: every condition that was set must hold (AND).  Glob
// patterns (fnmatch, e.g. 'wt*' or 'ccd?') for workstation, label and component; the text
// matched by an extended regular expression, case-sensitive or not; a priority within a range
// of levels (a lower number is more severe: Error passes 0..Warning, Info does not); a time
// within since..until, both included.  A condition given several times for a field passes
// when any of its patterns matches.  Owns its compiled expression.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/qelMessage.h"
#include "messages/regexp.h"
#include "records/priorityLevel.h"
#include "records/recordLine.h"

// Whether text matches any of the shell patterns (fnmatch); true when there are none.
bool anyGlobMatches(const std::vector<std::string>& globs, const char* text);

class RecordFilter {
 public:
  void addWorkstation(const std::string& glob) { workstations.push_back(glob); }
  void addLabel(const std::string& glob) { labels.push_back(glob); }
  void addComponent(const std::string& glob) { components.push_back(glob); }
  // False (and nothing set) when the expression does not compile; error then says why.  With
  // ignoreCase, the letters A to Z match either case (the text is bytes: 'é' is not 'É').
  bool setGrep(const std::string& expression, bool ignoreCase, std::string& error);
  void setPriorities(const PriorityRange& range) { priorities = range; }
  void setSince(int64_t seconds) { since = seconds; }
  void setUntil(int64_t seconds) { until = seconds; }

  bool passes(const RecordLine& record) const;

 private:
  static bool anyMatches(const std::vector<std::string>& globs, const RecordLine::Text& text);

  std::vector<std::string> workstations;
  std::vector<std::string> labels;
  std::vector<std::string> components;
  std::unique_ptr<RegExp> grep;
  PriorityRange priorities;
  int64_t since = INT64_MIN;
  int64_t until = INT64_MAX;
};
