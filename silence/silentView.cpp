#include "silence/silentView.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/outputBuffer.h"
#include "records/recordFilter.h"
#include "silence/rotatedHearing.h"
#include "silence/silenceOutput.h"
#include "silence/silenceState.h"
#include "state/stateSaver.h"
#include "support/errorText.h"
#include "time/night.h"

namespace {

const char* startWord(FileCursor::Start start) {
  switch (start) {
    case FileCursor::Continued:
      return "went on";
    case FileCursor::AfterRotation:
      return "finished the renamed file, then read the new one";
    default:
      return "read it whole";
  }
}

}  // namespace

SilentView::SilentView(const RecordsOptions& options, int64_t now) : options(options) {
  rules.now = now;
  rules.silentAfter = options.silentAfter;
  const int64_t firstNight = Hearing::nightOf(now) - static_cast<int64_t>(options.lookBack) + 1;
  rules.lookBackStart = Hearing::nightStart(firstNight);
  hearing.setWindow(firstNight);
}

void SilentView::loadState(std::ostream& errors) {
  bool valid = false;
  const int error = silenceState::load(options.stateFile, hearing, cursors, &valid);
  if (error == ENOENT) return;  // the first run
  if (error != 0) {
    errors << "tmsRecords: cannot read " << options.stateFile << ": " << ErrorText(error)
           << "; the records files are read whole\n";
    return;
  }
  if (!valid) {
    errors << "tmsRecords: " << options.stateFile
           << " is not a state of tmsRecords --silent; the records files are read whole\n";
  }
}

void SilentView::readInputs(std::ostream& errors) {
  // Each input goes on from a kept position: first the one of the same file, under whatever
  // name it was read (a rotated file named on the command line is not read again); else the
  // one of the same name, whose file was renamed away (it is finished first).  A kept position
  // serves one input; an input without one is read whole.
  const size_t inputs = options.inputs.size();
  std::vector<int> chosen(inputs, -1);
  std::vector<bool> taken(cursors.size(), false);
  for (size_t i = 0; i < inputs; ++i) {
    struct stat info;
    if (stat(options.inputs[i].c_str(), &info) != 0) continue;
    for (size_t j = 0; j < cursors.size(); ++j) {
      if (!taken[j] && cursors[j].known() && cursors[j].device() == info.st_dev &&
          cursors[j].inode() == info.st_ino) {
        chosen[i] = static_cast<int>(j);
        taken[j] = true;
        break;
      }
    }
  }
  for (size_t i = 0; i < inputs; ++i) {
    for (size_t j = 0; j < cursors.size() && chosen[i] < 0; ++j) {
      if (!taken[j] && cursors[j].path() == options.inputs[i]) {
        chosen[i] = static_cast<int>(j);
        taken[j] = true;
      }
    }
  }
  std::vector<FileCursor> reading;
  for (size_t i = 0; i < inputs; ++i) {
    reading.emplace_back(options.inputs[i]);
    if (chosen[i] >= 0) {
      const FileCursor& kept = cursors[static_cast<size_t>(chosen[i])];
      reading.back().restore(kept.device(), kept.inode(), kept.offset());
    }
  }
  cursors = std::move(reading);  // inputs no longer read are no longer kept
  // A kept position that no longer fits its file (the file was cut, or is another one and the
  // one read is not found beside it) leaves unknown which records before it were counted: the
  // counts are built anew from every input's look-back, and the last times, maxima, are kept.
  bool anew = false;
  for (const FileCursor& cursor : cursors) {
    if (cursor.positionLost()) anew = true;
  }
  if (anew) {
    hearing.forgetCounts();
    for (FileCursor& cursor : cursors) cursor = FileCursor(cursor.path());
  }
  for (FileCursor& cursor : cursors) {
    const bool fromStart = !cursor.known();
    const int error = cursor.catchUp(hearing);
    if (error != 0) {
      errors << "tmsRecords: cannot read " << cursor.path() << ": " << ErrorText(error) << "\n";
      inputFailed = true;
      continue;
    }
    // Only once the file itself was read: an input that failed is read from its start again
    // next time, its rotated files with it, and nothing of them may be counted already.
    if (fromStart && !options.noRotated) hearRotated(cursor.path(), errors);
    if (options.verbose) {
      errors << "tmsRecords: " << cursor.path() << ": " << startWord(cursor.start()) << ", "
             << cursor.bytesRead() << " bytes, " << cursor.records() << " records, "
             << cursor.tooLong() << " lines too long\n";
    }
  }
}

// An input read from its start: the records before it, in its rotated files, are heard too,
// as far back as the look-back.  A rotated file that is itself an input is read as that one.
void SilentView::hearRotated(const std::string& path, std::ostream& errors) {
  RotatedHearing rotated(path, rules.lookBackStart);
  for (const std::string& input : options.inputs) {
    struct stat info;
    if (stat(input.c_str(), &info) == 0) rotated.skipIdentity(info.st_dev, info.st_ino);
  }
  rotated.hear(hearing);
  for (const RecordInput::Problem& problem : rotated.problems()) {
    errors << "tmsRecords: cannot read " << problem.path << ": " << problem.text << "\n";
    inputFailed = true;
  }
  if (options.verbose && rotated.files() > 0) {
    errors << "tmsRecords: " << path << ": read " << rotated.files()
           << " rotated files of the look-back, " << rotated.records() << " records, "
           << rotated.tooLong() << " lines too long\n";
  }
}

std::vector<SilenceRow> SilentView::shownRows() const {
  std::vector<SilenceRow> rows = silenceRows(hearing, expected, rules);
  std::vector<SilenceRow> shown;
  for (SilenceRow& row : rows) {
    if (anyGlobMatches(options.workstations, row.workstation.c_str()) &&
        anyGlobMatches(options.labels, row.label.c_str())) {
      shown.push_back(std::move(row));
    }
  }
  return shown;
}

bool SilentView::writeMetrics(const std::vector<SilenceRow>& rows, std::ostream& errors) {
  // Read by the node exporter, another user: readable by all, as the daemon's metrics file.
  StateSaver saver(options.metricsFile, 0644);
  const int fd = saver.save(silenceOutput::prometheusText(rows, rules));
  if (fd < 0) {
    errors << "tmsRecords: cannot write " << options.metricsFile << " (" << saver.failedStep()
           << "): " << ErrorText(saver.error()) << "\n";
    return false;
  }
  close(fd);
  return true;
}

int SilentView::run(int outFd, std::ostream& errors) {
  if (!options.expectedFile.empty()) {
    std::string problem;
    if (!expected.read(options.expectedFile, problem)) {
      errors << "tmsRecords: " << problem << "\n";
      return ExitInput;
    }
  }
  if (!options.stateFile.empty()) loadState(errors);
  readInputs(errors);
  hearing.forgetHeardBefore(rules.now - KeptNights * Night::DaySeconds);

  const std::vector<SilenceRow> rows = shownRows();
  bool failed = inputFailed;
  {
    OutputBuffer out(outFd);
    if (options.format == RecordPrinter::Json) {
      silenceOutput::printJson(out, rows, rules.now);
    } else {
      silenceOutput::printTable(out, rows, rules.now);
    }
    out.flush();
    if (out.failed() && out.error() != EPIPE) {
      errors << "tmsRecords: cannot write the output: " << ErrorText(out.error()) << "\n";
      failed = true;
    }
  }
  if (!options.metricsFile.empty() && !writeMetrics(rows, errors)) failed = true;
  if (!options.stateFile.empty()) {
    const int error = silenceState::save(options.stateFile, hearing, cursors);
    if (error != 0) {
      errors << "tmsRecords: cannot write " << options.stateFile << ": " << ErrorText(error)
             << "\n";
      failed = true;
    }
  }
  if (failed) return ExitInput;
  for (const SilenceRow& row : rows) {
    if (row.silent) return ExitSilent;
  }
  return ExitFine;
}
