// The command line of tmsRecords, read into plain settings.  Reading it opens nothing and
// prints nothing: a usage error comes back as its text, for the caller to print with the usage.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "records/priorityLevel.h"
#include "records/recordPrinter.h"

struct RecordsOptions {
  std::vector<std::string> inputs;  // "-" for standard input; none: the default file
  bool follow = false;
  RecordPrinter::Format format = RecordPrinter::Table;
  bool count = false;
  bool verbose = false;
  bool help = false;
  bool version = false;

  std::vector<std::string> workstations;  // glob patterns
  std::vector<std::string> labels;
  std::vector<std::string> components;
  std::string grep;  // empty: none
  bool hasGrep = false;
  bool ignoreCase = false;   // of --grep
  PriorityRange priorities;  // every level unless --priority
  // --since and --until; --night sets both, to its first and last second.
  bool hasSince = false;
  bool hasUntil = false;
  int64_t since = 0;
  int64_t until = 0;

  // --no-rotated: each file named is read alone, without the files rotation made of it.
  bool noRotated = false;

  // How much is shown, and where: -n/--lines, the last records only (--follow: 10 unless
  // given); --no-pager, never through a pager on a terminal.
  bool hasLines = false;
  unsigned long long lines = 0;
  bool noPager = false;

  // The view of who went silent (--silent) instead of the records, and its settings.
  bool silent = false;
  int64_t silentAfter = 600;        // seconds without a record: silent
  unsigned long long lookBack = 3;  // nights: who was heard in them is expected
  std::string expectedFile;         // empty: none
  std::string metricsFile;          // the Prometheus text file to write; empty: none
  std::string stateFile;            // what the view learnt, kept between runs; empty: none

  // Reads argv; now is the time the relative --since and --until count back from.  Empty when
  // all is well, else what is wrong.
  std::string parse(int argc, char* const argv[], int64_t now);

  static const char* usage();
};
