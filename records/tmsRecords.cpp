// tmsRecords: reads the records of tmsTest back from the system log's files and pipes and shows
// them to an operator (an aligned table, coloured on a terminal) or to a script (JSON lines, or
// the records as received), filtered, merged by time, the last ones only (read backwards from
// the end of a file), live with --follow, through a pager on a terminal.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "records/defaultInput.h"
#include "records/followWake.h"
#include "records/outputBuffer.h"
#include "records/outputPager.h"
#include "records/priorityCounts.h"
#include "records/recordFilter.h"
#include "records/recordHistory.h"
#include "records/recordInput.h"
#include "records/recordMerge.h"
#include "records/recordPrinter.h"
#include "records/recordRing.h"
#include "records/recordTail.h"
#include "records/recordsOptions.h"
#include "silence/silentView.h"
#include "support/errorText.h"

namespace {

const int ExitUsage = 1;
const int ExitInput = 2;
const int RoundMilliseconds = 1000;         // a followed input is looked at at least this often
const unsigned long long FollowLines = 10;  // the last records --follow shows before the new

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Following (or paging) ends on an interrupt or a termination, with the counts still printed
// (and the pager waited for).
void stopOnSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Colour only for a terminal, and never when NO_COLOR is set to anything.
bool colourWanted(bool terminal) {
  const char* noColour = getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return false;
  return terminal;
}

// A pipe or a socket: an output whose reader can go away.
bool hasReader(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

class RecordsRun {
 public:
  RecordsRun(const RecordsOptions& options, bool terminal)
      : options(options),
        out(STDOUT_FILENO),
        printer(out, options.format, colourWanted(terminal)),
        notes(options.verbose ? &std::cerr : nullptr),
        tail(options.hasLines || options.follow),
        lines(options.hasLines ? options.lines : FollowLines) {}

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
  bool stopping() const { return stopRequested || out.failed(); }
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
  bool inputFailed = false;  // an input could not be opened or read
  std::vector<bool> readErrorSaid;
  std::vector<size_t> problemsSaid;  // of each input's problems()

  // -n, and --follow's last records: where the inputs are files alone, each starts at its last
  // `lines` records; a pipe, standard input or several inputs merged pass their records through
  // `kept`, which holds the last ones until the inputs have nothing more for now.
  const bool tail;
  const unsigned long long lines;
  std::unique_ptr<RecordRing> kept;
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
  for (const std::string& path : options.inputs) {
    std::unique_ptr<RecordInput> input(new RecordInput(path, options.follow, notes));
    const int error = input->open();
    if (error != 0) {
      std::cerr << "tmsRecords: cannot open " << path << ": " << ErrorText(error)
                << openFailureHint(path, error) << "\n";
      inputFailed = true;
      continue;
    }
    std::unique_ptr<RecordHistory> history;
    bool needed = true;
    if (!options.noRotated && input->kind() == RecordInput::RegularFile) {
      history.reset(new RecordHistory(path));
      if (options.hasSince || options.hasUntil) {
        needed = history->keepWithin(options.hasSince ? options.since : INT64_MIN,
                                     options.hasUntil ? options.until : INT64_MAX);
      }
    }
    inputs.push_back(std::move(input));
    histories.push_back(std::move(history));
    ownNeeded.push_back(needed);
  }
  // The file itself holds nothing of the times asked: it is passed over, and when followed
  // only what comes later is read.
  for (size_t i = 0; i < inputs.size(); ++i) {
    struct stat info;
    if (!ownNeeded[i] && fstat(inputs[i]->descriptor(), &info) == 0) {
      inputs[i]->startAt(info.st_size);
    }
  }
  readErrorSaid.assign(inputs.size(), false);
  problemsSaid.assign(inputs.size(), 0);
  return !inputs.empty();
}

// A regular file alone is read from where its last records begin, found reading backwards, and
// when it holds fewer, its rotated files are read too, as far back as they hold the rest.  What
// cannot be read backwards, rotated files and several inputs go through the ring.  Several
// inputs are each read whole (their rotated files as far back as each needs): which record of
// one is a copy of another's, and where a late record falls in the merge, depends on what came
// before it, so only the whole merge has the same last records as the output without -n.
// -f alone starts each file at its own last records instead, as it always did: on two central
// hosts' files of a gigabyte, reading them whole would hold up the following for seconds, and
// the records it shows first are a glance back, not a count asked for.  A followed file's
// unfinished last line is still being written: it comes when finished, as a new record.
void RecordsRun::startAtTheLast() {
  RecordTail finder(filter);
  const bool several = inputs.size() > 1 && options.hasLines;
  bool filesAlone = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    RecordInput& input = *inputs[i];
    struct stat info;
    if (input.kind() != RecordInput::RegularFile || fstat(input.descriptor(), &info) != 0) {
      filesAlone = false;
      continue;
    }
    unsigned long long found = 0;
    if (ownNeeded[i]) {
      const off_t start =
          finder.startOfLast(input.descriptor(), info.st_size, lines, !options.follow, &found);
      if (!several) input.startAt(start);
    }
    if (!histories[i]) continue;
    // -f alone shows the file's own last records, as it always did: looking back through a
    // quarter of compressed files for 10 records that pass a rare filter would hold up the
    // following for seconds.
    if (found >= lines || (options.follow && !options.hasLines)) {
      input.dropEarlier();
      continue;
    }
    const off_t firstStart = histories[i]->keepLast(lines - found, filter, finder);
    input.readBefore(histories[i]->paths(), several ? 0 : firstStart);
    if (!histories[i]->rotated().empty()) filesAlone = false;
  }
  if (inputs.size() > 1 || !filesAlone) kept.reset(new RecordRing(lines));
}

void RecordsRun::show(const RecordLine& record) {
  if (!filter.passes(record)) return;
  if (kept) {
    kept->add(record);
  } else {
    emit(record);
  }
}

void RecordsRun::emit(const RecordLine& record) {
  ++shown;
  if (options.count) {
    counts.add(record);
  } else {
    printer.print(record);
  }
}

// The last records are known: they are shown, and what comes later goes straight out.
void RecordsRun::showKept() {
  if (!kept) return;
  RecordLine record;
  for (size_t i = 0; i < kept->size() && !stopping(); ++i) {
    kept->get(i, record);
    emit(record);
  }
  kept.reset();
}

void RecordsRun::sayReadErrors() {
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::vector<RecordInput::Problem>& problems = inputs[i]->problems();
    for (; problemsSaid[i] < problems.size(); ++problemsSaid[i]) {
      const RecordInput::Problem& problem = problems[problemsSaid[i]];
      std::cerr << "tmsRecords: cannot read " << problem.path << ": " << problem.text << "\n";
      inputFailed = true;
    }
    const int error = inputs[i]->readError();
    if (error == 0 || readErrorSaid[i]) continue;
    std::cerr << "tmsRecords: cannot read " << inputs[i]->path() << ": " << ErrorText(error)
              << "\n";
    readErrorSaid[i] = true;
    inputFailed = true;
  }
}

void RecordsRun::drain(RecordMerge& merge, RecordMerge::Next& last) {
  const RecordLine* record;
  while ((last = merge.next(record)) == RecordMerge::Record) {
    show(*record);
    merge.consume();
    if (stopping()) return;
  }
}

void RecordsRun::follow(RecordMerge& merge) {
  stopOnSignals();
  wake.reset(new FollowWake(notes != nullptr ? *notes : nowhere));
  // Nothing may be written for hours: the reader's end is watched for instead.
  if (hasReader(STDOUT_FILENO)) wake->watchOutput(STDOUT_FILENO);
  for (unsigned i = 0; i < inputs.size(); ++i) {
    if (inputs[i]->kind() != RecordInput::RegularFile) continue;
    wake->watchFile(i, inputs[i]->path());
    wake->fileOpened(i, inputs[i]->descriptor());
  }
  std::vector<int> streams;
  std::vector<int> descriptors(inputs.size(), -1);
  while (!stopping()) {
    RecordMerge::Next last;
    drain(merge, last);
    showKept();
    sayReadErrors();
    if (last == RecordMerge::Ended || stopping()) break;
    printer.settle();  // the table's first records are those there were before the first wait
    out.flush();
    if (out.failed()) break;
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
    if (!moved) wake->wait(streams, RoundMilliseconds);
    if (wake->outputGone()) break;
    merge.rearm();
  }
}

void RecordsRun::run() {
  if (tail) {
    startAtTheLast();
  } else {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (histories[i]) inputs[i]->readBefore(histories[i]->paths());
    }
  }
  std::vector<RecordInput*> plain;
  for (auto& input : inputs) plain.push_back(input.get());
  RecordMerge merge(plain);
  if (options.follow) {
    follow(merge);
  } else {
    RecordMerge::Next last;
    drain(merge, last);
    showKept();
  }
  read = merge.records();
  withoutRecord = merge.withoutRecord();
  unparsed = merge.unparsed();
}

int RecordsRun::finish() {
  sayReadErrors();
  if (options.count && !out.failed()) {
    if (options.format == RecordPrinter::Json) {
      counts.printJson(out);
    } else {
      counts.printTable(out);
    }
  }
  printer.settle();
  out.flush();
  // A reader that went away (head, a pager left early) is no failure: it had what it wanted.
  const bool outputFailed = out.failed() && out.error() != EPIPE;
  if (outputFailed) {
    std::cerr << "tmsRecords: cannot write the output: " << ErrorText(out.error()) << "\n";
  }
  const int status = inputFailed || outputFailed ? ExitInput : 0;
  if (!options.verbose) return status;
  unsigned long long tooLong = 0;
  for (auto& input : inputs) tooLong += input->tooLong();
  std::cerr << "tmsRecords: " << read << " records read, " << shown << " shown; "
            << withoutRecord + unparsed + tooLong << " lines skipped (" << withoutRecord
            << " without a record, " << unparsed << " with a record that does not parse, "
            << tooLong << " too long)\n";
  return status;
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
    return ExitUsage;
  }
  if (options.inputs.empty()) options.inputs.push_back(defaultRecordsFile());
  if (options.silent) {
    SilentView view(options, static_cast<int64_t>(time(nullptr)));
    return view.run(STDOUT_FILENO, std::cerr);
  }
  // Whatever depends on the terminal is decided before a pager takes its place.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  RecordsRun run(options, terminal);
  if (!run.setUp()) return ExitUsage;
  if (!run.openInputs()) return ExitInput;
  OutputPager pager;
  if (terminal && !options.follow && !options.noPager && pager.start()) stopOnSignals();
  run.run();
  const int status = run.finish();
  pager.finish();
  return status;
}
