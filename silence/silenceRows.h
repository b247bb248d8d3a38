// The rows of the view of who went silent: one per workstation and label that is expected,
// that is heard within the look-back or matched by the operator's list of expected ones; a
// pattern of the list that matches nothing ever heard is a row of its own, never heard.  A row
// is silent when nothing came from it for longer than the threshold (or never).  Pure: built
// from a Hearing and a list, owns copies of the names.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "silence/expectedList.h"
#include "silence/hearing.h"

struct SilenceRow {
  std::string workstation;
  std::string label;
  int64_t lastHeard = Hearing::Never;
  int64_t lastHeartbeat = Hearing::Never;
  unsigned long long records = 0;  // within the window
  unsigned long long errors = 0;   // Error or worse, within the window
  bool listed = false;             // expected by the operator's list
  bool silent = false;
};

struct SilenceRules {
  int64_t now = 0;
  int64_t silentAfter = 600;  // seconds without a record
  int64_t lookBackStart = 0;  // heard since then: expected
};

// Sorted: the silent ones first, then by workstation and label.
std::vector<SilenceRow> silenceRows(const Hearing& hearing, const ExpectedList& expected,
                                    const SilenceRules& rules);
