// tmsRecords --silent: who went silent.  Reads the records files (from where the last run
// stopped, when a state file is kept; else each with its rotated files as far back as the
// look-back), builds the rows of the view, shows them as a table or
// JSON lines, writes them as a Prometheus text file when asked, and keeps what it learnt for
// the next run.  The exit status tells a monitoring system whether anyone is silent.
// Owns what one run reads and learns; the options belong to the caller.
//
//   SilentView view(options, time(nullptr));
//   return view.run(STDOUT_FILENO, std::cerr);
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "records/recordsOptions.h"
#include "silence/expectedList.h"
#include "silence/fileCursor.h"
#include "silence/hearing.h"
#include "silence/silenceRows.h"

class SilentView {
 public:
  static const int ExitFine = 0;
  static const int ExitUsage = 1;
  static const int ExitInput = 2;
  static const int ExitSilent = 3;
  // Who was not heard for this many nights is forgotten, unless heard again (the shipped
  // logrotate entry keeps as many nights of records).
  static const int64_t KeptNights = 92;

  SilentView(const RecordsOptions& options, int64_t now);

  // Reads, shows, writes; the exit status.  Problems are said on errors.
  int run(int outFd, std::ostream& errors);

 private:
  void loadState(std::ostream& errors);
  void readInputs(std::ostream& errors);
  void hearRotated(const std::string& path, std::ostream& errors);
  std::vector<SilenceRow> shownRows() const;
  bool writeMetrics(const std::vector<SilenceRow>& rows, std::ostream& errors);

  const RecordsOptions& options;
  SilenceRules rules;
  ExpectedList expected;
  Hearing hearing;
  std::vector<FileCursor> cursors;
  bool inputFailed = false;
};
