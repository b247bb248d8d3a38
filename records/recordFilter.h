// Decides whether a record is shown: every condition that was set must hold (AND).  Glob
// patterns (fnmatch, e.g. 'wt*' or 'ccd?') for workstation, label and component; the text
// matched by an extended regular expression; a priority at least as severe as a level (a
// lower number: Error passes --priority Warning, Info does not); a time within since..until,
// both included.  A condition given several times for a field passes when any of its
// patterns matches.  Owns its compiled expression.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/qelMessage.h"
#include "messages/regexp.h"
#include "records/recordLine.h"

class RecordFilter {
 public:
  void addWorkstation(const std::string& glob) { workstations.push_back(glob); }
  void addLabel(const std::string& glob) { labels.push_back(glob); }
  void addComponent(const std::string& glob) { components.push_back(glob); }
  // False (and nothing set) when the expression does not compile; error then says why.
  bool setGrep(const std::string& expression, std::string& error);
  void setMostLenient(QELMessage::PriorityStates level) { mostLenient = level; }
  void setSince(int64_t seconds) { since = seconds; }
  void setUntil(int64_t seconds) { until = seconds; }

  bool passes(const RecordLine& record) const;

 private:
  static bool anyMatches(const std::vector<std::string>& globs, const RecordLine::Text& text);

  std::vector<std::string> workstations;
  std::vector<std::string> labels;
  std::vector<std::string> components;
  std::unique_ptr<RegExp> grep;
  QELMessage::PriorityStates mostLenient = QELMessage::Unknown;
  int64_t since = INT64_MIN;
  int64_t until = INT64_MAX;
};
