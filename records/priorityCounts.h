// Counts the records shown by workstation and label, one count per priority: a night at a
// glance.  Holds one entry per workstation and label seen (not per record), and prints them
// sorted by workstation, then label, as an aligned table or as JSON lines
//   {"workstation":"wt1","label":"ccd","counts":{"Error":2,"Warning":5},"total":7}
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>

#include "records/outputBuffer.h"
#include "records/recordLine.h"

class PriorityCounts {
 public:
  static const int Priorities = QELMessage::Unknown + 1;
  using Counts = std::array<unsigned long long, Priorities>;

  void add(const RecordLine& record);
  void printTable(OutputBuffer& out) const;
  void printJson(OutputBuffer& out) const;

  const std::map<std::pair<std::string, std::string>, Counts>& byWorkstationAndLabel() const {
    return counts;
  }

 private:
  std::map<std::pair<std::string, std::string>, Counts> counts;
  std::pair<std::string, std::string> key;  // reused, so that a known pair costs no allocation
};
