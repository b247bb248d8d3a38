// One run of tmsRecords over records (everything but --silent): the filter set up from the
// options, the inputs opened (each records file with its rotated files where they are wanted),
// the last records found when only those are asked, the records merged by time, filtered and
// printed, or counted; with --follow, the loop that waits for more until stopped or until the
// reader of the output went away.  Owns its inputs, its output buffer and its printer; the
// options belong to the caller.
//
//   RecordsRun run(options, isatty(STDOUT_FILENO) == 1);
//   if (!run.setUp()) return usage;
//   if (!run.openInputs()) return inputFailed;
//   run.run();
//   return run.finish();
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "records/followWake.h"
#include "records/outputBuffer.h"
#include "records/priorityCounts.h"
#include "records/recordFilter.h"
#include "records/recordHistory.h"
#include "records/recordInput.h"
#include "records/recordMerge.h"
#include "records/recordPrinter.h"
#include "records/recordRing.h"
#include "records/recordsOptions.h"

class RecordsRun {
 public:
  static constexpr int ExitUsage = 1;
  static constexpr int ExitInput = 2;

  RecordsRun(const RecordsOptions& options, bool terminal);

  // The filters of the options; false (and said) when one is wrong.
  bool setUp();
  // Opens every input; one that cannot be opened is said and left out.  False when none is
  // open.
  bool openInputs();
  void run();
  // Prints the counts and the summary; the exit status.
  int finish();

 private:
  void startAtTheLast();
  void show(const RecordLine& record);
  void emit(const RecordLine& record);
  void showKept();
  void sayReadErrors();
  bool stopping() const;
  void drain(RecordMerge& merge, RecordMerge::Next& last);
  void follow(RecordMerge& merge);

  const RecordsOptions& options;
  OutputBuffer out;
  RecordPrinter printer;
  RecordFilter filter;
  PriorityCounts counts;
  std::ostream* notes;
  std::vector<std::unique_ptr<RecordInput>> inputs;
  // Of each input that is a records file: its rotated files, and whether the file itself can
  // hold records of the times asked.
  std::vector<std::unique_ptr<RecordHistory>> histories;
  std::vector<bool> ownNeeded;
  std::unique_ptr<FollowWake> wake;
  std::ofstream nowhere;  // the watch's report when nothing is to be said
  unsigned long long shown = 0;
  unsigned long long read = 0, withoutRecord = 0, unparsed = 0;
  bool inputFailed = false;          // an input could not be opened or read
  std::vector<size_t> problemsSaid;  // of each input's problems()

  // -n, and --follow's last records: where the inputs are files alone, each starts at its last
  // `lines` records; a pipe, standard input or several inputs merged pass their records through
  // `kept`, which holds the last ones until the inputs have nothing more for now.
  const bool tail;
  const unsigned long long lines;
  std::unique_ptr<RecordRing> kept;
};
