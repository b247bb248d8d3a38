/*
 * Scans the sources on each call and gives the earliest of the records they hold. advance() takes
 * a source from Empty to Ready, Idle or Finished; consume() or a dropped copy makes it Empty
 * again, and rearm() does so for Idle ones. A Ready record points into its input's buffer, so that
 * input is not read on before its source is Empty again.
 */
#include "records/recordMerge.h"

RecordMerge::RecordMerge(const std::vector<RecordInput*>& inputs) {
  sources.resize(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) sources[i].input = inputs[i];
  if (inputs.size() > 1) given.reset(new RecordCopies(inputs.size()));
}

// Reads on until the source holds a record, or has nothing more for now.
void RecordMerge::advance(Source& source) {
  const char* line;
  size_t length;
  for (;;) {
    while (source.input->nextLine(line, length)) {
      switch (source.record.read(line, length)) {
        case RecordLine::Parsed:
          ++records_;
          source.state = Ready;
          source.booked = false;
          return;
        case RecordLine::NoRecord:
          ++withoutRecord_;
          break;
        case RecordLine::Unparsed:
          ++unparsed_;
          break;
      }
    }
    switch (source.input->fill()) {
      case RecordInput::Data:
        break;
      case RecordInput::Waiting:
        source.state = Idle;
        return;
      case RecordInput::Ended:
        source.state = Finished;
        return;
    }
  }
}

RecordMerge::Next RecordMerge::next(const RecordLine*& record) {
  for (;;) {
    int earliest = -1;
    bool waiting = false;
    for (size_t i = 0; i < sources.size(); ++i) {
      Source& source = sources[i];
      if (source.state == Empty) advance(source);
      if (source.state == Idle) waiting = true;
      if (source.state != Ready) continue;
      // The strict comparison keeps the lower index on equal times: of seconds 5, 3, 3 the second
      // source wins.
      if (earliest < 0 || source.record.seconds < sources[earliest].record.seconds) {
        earliest = static_cast<int>(i);
      }
    }
    taken = earliest;
    if (earliest < 0) return waiting ? Waiting : Ended;
    Source& source = sources[earliest];
    // Booked once, however often next() is asked before consume().
    if (given && !source.booked) {
      source.booked = true;
      if (given->isCopy(source.record, static_cast<size_t>(earliest))) {
        ++copies_;
        source.state = Empty;
        // The dropped copy's source is Empty now and its next record may be later than another
        // source's, so all are compared again.
        continue;
      }
    }
    record = &source.record;
    return Record;
  }
}

void RecordMerge::consume() {
  if (taken >= 0) sources[taken].state = Empty;
  taken = -1;
}

void RecordMerge::rearm() {
  for (Source& source : sources) {
    if (source.state == Idle) source.state = Empty;
  }
}
