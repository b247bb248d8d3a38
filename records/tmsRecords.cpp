// tmsRecords: reads the records of tmsTest back from the system log's files and pipes and shows
// them to an operator (an aligned table, coloured on a terminal) or to a script (JSON lines, or
// the records as received), filtered, merged by time, live with --follow.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "records/followWake.h"
#include "records/outputBuffer.h"
#include "records/priorityCounts.h"
#include "records/recordFilter.h"
#include "records/recordInput.h"
#include "records/recordMerge.h"
#include "records/recordPrinter.h"
#include "records/recordsOptions.h"
#include "support/errorText.h"

namespace {

const int kExitUsage = 1;
const int kExitInput = 2;
const int kRoundMilliseconds = 1000;  // a followed input is looked at at least this often

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Following ends on an interrupt or a termination, with the counts still printed.
void stopOnSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Colour only for a terminal, and never when NO_COLOR is set to anything.
bool colourWanted() {
  const char* noColour = getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return false;
  return isatty(STDOUT_FILENO) == 1;
}

class RecordsRun {
 public:
  explicit RecordsRun(const RecordsOptions& options)
      : options(options),
        out(STDOUT_FILENO),
        printer(out, options.format, colourWanted()),
        notes(options.verbose ? &std::cerr : nullptr) {}

  bool setUp();
  // Opens every input: false (each failure said) when one cannot be opened.
  bool openInputs();
  void run();
  void finish();

 private:
  void show(const RecordLine& record);
  void drain(RecordMerge& merge, RecordMerge::Next& last);
  void follow(RecordMerge& merge);

  const RecordsOptions& options;
  OutputBuffer out;
  RecordPrinter printer;
  RecordFilter filter;
  PriorityCounts counts;
  std::ostream* notes;
  std::vector<std::unique_ptr<RecordInput>> inputs;
  std::unique_ptr<FollowWake> wake;
  std::ofstream nowhere;  // the watch's report when nothing is to be said
  unsigned long long shown = 0;
  unsigned long long read = 0, withoutRecord = 0, unparsed = 0;
};

bool RecordsRun::setUp() {
  for (const std::string& glob : options.workstations) filter.addWorkstation(glob);
  for (const std::string& glob : options.labels) filter.addLabel(glob);
  for (const std::string& glob : options.components) filter.addComponent(glob);
  filter.setPriorities(options.priorities);
  if (options.hasSince) filter.setSince(options.since);
  if (options.hasUntil) filter.setUntil(options.until);
  if (options.hasGrep) {
    std::string error;
    if (!filter.setGrep(options.grep, options.ignoreCase, error)) {
      std::cerr << "tmsRecords: --grep '" << options.grep << "': " << error << "\n";
      return false;
    }
  }
  return true;
}

bool RecordsRun::openInputs() {
  bool allOpen = true;
  for (const std::string& path : options.inputs) {
    inputs.emplace_back(new RecordInput(path, options.follow, notes));
    const int error = inputs.back()->open();
    if (error != 0) {
      std::cerr << "tmsRecords: cannot open " << path << ": " << ErrorText(error) << "\n";
      allOpen = false;
    }
  }
  return allOpen;
}

void RecordsRun::show(const RecordLine& record) {
  if (!filter.passes(record)) return;
  ++shown;
  if (options.count) {
    counts.add(record);
  } else {
    printer.print(record);
  }
}

void RecordsRun::drain(RecordMerge& merge, RecordMerge::Next& last) {
  const RecordLine* record;
  while ((last = merge.next(record)) == RecordMerge::Record) {
    show(*record);
    merge.consume();
    if (stopRequested) return;
  }
}

void RecordsRun::follow(RecordMerge& merge) {
  stopOnSignals();
  wake.reset(new FollowWake(notes != nullptr ? *notes : nowhere));
  for (unsigned i = 0; i < inputs.size(); ++i) {
    if (inputs[i]->kind() != RecordInput::RegularFile) continue;
    wake->watchFile(i, inputs[i]->path());
    wake->fileOpened(i, inputs[i]->descriptor());
  }
  std::vector<int> streams;
  std::vector<int> descriptors(inputs.size(), -1);
  while (!stopRequested) {
    RecordMerge::Next last;
    drain(merge, last);
    if (last == RecordMerge::Ended || stopRequested) break;
    printer.settle();  // the table's first records are those there were before the first wait
    out.flush();
    bool moved = false;
    streams.clear();
    for (unsigned i = 0; i < inputs.size(); ++i) {
      RecordInput& input = *inputs[i];
      if (input.checkReplaced()) moved = true;
      if (input.kind() == RecordInput::RegularFile) {
        if (input.descriptor() != descriptors[i]) {  // a new file under the name
          descriptors[i] = input.descriptor();
          wake->fileOpened(i, input.descriptor());
        }
      } else if (!input.finished()) {  // at its end, it would wake the wait at once
        streams.push_back(input.descriptor());
      }
    }
    if (!moved) wake->wait(streams, kRoundMilliseconds);
    merge.rearm();
  }
}

void RecordsRun::run() {
  std::vector<RecordInput*> plain;
  for (auto& input : inputs) plain.push_back(input.get());
  RecordMerge merge(plain);
  if (options.follow) {
    follow(merge);
  } else {
    RecordMerge::Next last;
    drain(merge, last);
  }
  read = merge.records();
  withoutRecord = merge.withoutRecord();
  unparsed = merge.unparsed();
}

void RecordsRun::finish() {
  if (options.count) {
    if (options.format == RecordPrinter::Json) {
      counts.printJson(out);
    } else {
      counts.printTable(out);
    }
  }
  printer.settle();
  out.flush();
  if (!options.verbose) return;
  unsigned long long tooLong = 0;
  for (auto& input : inputs) tooLong += input->tooLong();
  std::cerr << "tmsRecords: " << read << " records read, " << shown << " shown; "
            << withoutRecord + unparsed + tooLong << " lines skipped (" << withoutRecord
            << " without a record, " << unparsed << " with a record that does not parse, "
            << tooLong << " too long)\n";
}

}  // namespace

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
    return kExitUsage;
  }
  RecordsRun run(options);
  if (!run.setUp()) return kExitUsage;
  if (!run.openInputs()) return kExitInput;
  run.run();
  run.finish();
  return 0;
}
