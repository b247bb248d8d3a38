#include "reader/recordsRun.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "reader/stopSignals.h"
#include "records/defaultInput.h"
#include "support/errorText.h"

namespace {

const int RoundMilliseconds = 1000;         // a followed input is looked at at least this often
const unsigned long long FollowLines = 10;  // the last records --follow shows before the new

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

}  // namespace

RecordsRun::RecordsRun(const RecordsOptions& options, bool terminal)
    : options(options),
      out(STDOUT_FILENO),
      printer(out, options.format, colourWanted(terminal)),
      notes(options.verbose ? &std::cerr : nullptr),
      tail(options.hasLines || options.follow),
      lines(options.hasLines ? options.lines : FollowLines) {}

bool RecordsRun::stopping() const { return stopRequested() || out.failed(); }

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
    // The file itself holds nothing of the times asked: it is passed over, and when followed
    // only what comes later is read.
    struct stat info;
    if (!needed && fstat(input->descriptor(), &info) == 0) input->startAt(info.st_size);
    inputs.push_back(std::move(input));
    histories.push_back(std::move(history));
    ownNeeded.push_back(needed);
  }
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
    // Several inputs are read whole: the count of a file's last records only tells how far
    // back its rotated files are needed, so a file without any is not looked at.
    if (several && (!histories[i] || histories[i]->rotated().empty())) continue;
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
    if (found >= lines || (options.follow && !options.hasLines)) continue;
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
