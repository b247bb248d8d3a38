// One record as the reader shows it, read from one line of a syslog file or pipe through the
// receiver's parser (SyslogMessageForwarder::splitRecord): the fields point into the line,
// which the caller owns and keeps unchanged while the record is used.  Every field is whole, as
// the record carries it: nothing is cut to a received message's limits (QELMessage's setters
// cut a workstation to 15 bytes), so that a long name is shown, filtered and counted as sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "messages/qelMessage.h"

struct RecordLine {
  struct Text {
    const char* data = nullptr;
    size_t length = 0;
  };

  enum Outcome { Parsed, NoRecord, Unparsed };

  // Reads the record on the line [line, line + length) (no newline); the text before the
  // identifier is the daemon's own layout and is passed over.  A NUL byte ends the record, as
  // it ends the receiver's.
  Outcome read(const char* line, size_t length);

  int64_t seconds = 0;  // the record's time: whole seconds since the epoch, UTC
  QELMessage::PriorityStates priority = QELMessage::Unknown;
  Text priorityWord;  // as written
  Text workstation;
  Text label;
  Text component;
  Text text;
  Text raw;  // the record as received: the identifier and all behind it
};
