// Hands out the records of several inputs as one stream in time order: each input is read in
// its own order, and of the inputs' next records the earliest goes first (on equal times, the
// input named first).  Lines without a record, and records that do not parse, are passed over
// and counted.  Of a record that several inputs hold (the files of two central hosts that both
// received it), only as many are given as the input holding it most often has (RecordCopies).
// An input that has nothing to read right now (a followed file at its end, a pipe
// without data) is left out until rearm(): records that arrive live are merged with what the
// other inputs hold at that moment, not waited for.  The inputs belong to the caller and must
// outlive the merge.
//
//   RecordMerge merge(inputs);
//   const RecordLine* record;
//   while (merge.next(record) == RecordMerge::Record) { show(*record); merge.consume(); }
#pragma once

#include <memory>
#include <vector>

#include "records/recordCopies.h"
#include "records/recordInput.h"
#include "records/recordLine.h"

class RecordMerge {
 public:
  enum Next { Record, Waiting, Ended };

  explicit RecordMerge(const std::vector<RecordInput*>& inputs);

  // The earliest record the inputs can give now (valid until consume()); Waiting when none can
  // but some input may later, Ended when every input is finished.
  Next next(const RecordLine*& record);
  // Done with the record next() gave; the next call reads on in its input.
  void consume();
  // The inputs that were waiting may have more now.
  void rearm();

  unsigned long long records() const { return records_; }
  unsigned long long withoutRecord() const { return withoutRecord_; }
  unsigned long long unparsed() const { return unparsed_; }
  // Records passed over because another input had given them.
  unsigned long long copies() const { return copies_; }

 private:
  enum State { Empty, Ready, Idle, Finished };
  struct Source {
    RecordInput* input;
    RecordLine record;
    State state = Empty;
    bool booked = false;  // the record was looked for among the copies
  };

  void advance(Source& source);

  std::vector<Source> sources;
  int taken = -1;  // the source whose record next() gave
  std::unique_ptr<RecordCopies> given;  // with more than one input
  unsigned long long records_ = 0;
  unsigned long long withoutRecord_ = 0;
  unsigned long long unparsed_ = 0;
  unsigned long long copies_ = 0;
};
