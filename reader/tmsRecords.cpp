// tmsRecords: reads the records of tmsTest back from the system log's files and pipes and shows
// them to an operator (an aligned table, coloured on a terminal) or to a script (JSON lines, or
// the records as received), filtered, merged by time, the last ones only (read backwards from
// the end of a file), live with --follow, through a pager on a terminal; or, with --silent, who
// went silent.  This file reads the command line and hands over to the run that was asked.
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "reader/recordsRun.h"
#include "reader/stopSignals.h"
#include "records/defaultInput.h"
#include "records/outputPager.h"
#include "records/recordsOptions.h"
#include "silence/silentView.h"

int main(int argc, char* argv[]) {
  RecordsOptions options;
  const std::string problem = options.parse(argc, argv, static_cast<int64_t>(time(nullptr)));
  if (options.help) {
    std::cout << RecordsOptions::usage();
    return 0;
  }
  if (options.version) {
    std::cout << "tmsRecords " << TMS_VERSION << "\n";
    return 0;
  }
  if (!problem.empty()) {
    std::cerr << "tmsRecords: " << problem << " (tmsRecords --help shows the usage)\n";
    return RecordsRun::ExitUsage;
  }
  if (options.inputs.empty()) options.inputs.push_back(defaultRecordsFile());
  if (options.silent) {
    SilentView view(options, static_cast<int64_t>(time(nullptr)));
    return view.run(STDOUT_FILENO, std::cerr);
  }
  // Whatever depends on the terminal is decided before a pager takes its place.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  RecordsRun run(options, terminal);
  if (!run.setUp()) return RecordsRun::ExitUsage;
  if (!run.openInputs()) return RecordsRun::ExitInput;
  OutputPager pager;
  if (terminal && !options.follow && !options.noPager && pager.start()) stopOnSignals();
  run.run();
  const int status = run.finish();
  pager.finish();
  return status;
}
