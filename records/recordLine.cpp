#include "records/recordLine.h"

#include <string.h>

#include "records/utcTime.h"
#include "syslog/syslogfwd.h"

RecordLine::Outcome RecordLine::read(const char* line, size_t length) {
  const char* at = SyslogMessageForwarder::findRecord(line, length);
  if (at == nullptr) return NoRecord;
  size_t recordLength = length - static_cast<size_t>(at - line);
  const char* nul = static_cast<const char*>(memchr(at, '\0', recordLength));
  if (nul != nullptr) recordLength = static_cast<size_t>(nul - at);
  raw.data = at;
  raw.length = recordLength;

  const size_t identifierLength = SyslogMessageForwarder::qelLogIdentifier.length();
  SyslogRecordFields fields;
  if (!SyslogMessageForwarder::splitRecord(at + identifierLength, recordLength - identifierLength,
                                           fields)) {
    return Unparsed;
  }
  seconds = utcTime::fromTimeStamp(fields.stamp);
  // The priority word is matched whole, as the receiver matches it; a word longer than any
  // priority is none of them.
  char word[16];
  if (fields.priority.length < sizeof word) {
    memcpy(word, fields.priority.data, fields.priority.length);
    word[fields.priority.length] = '\0';
    priority = QELMessage::stringToPriority(word);
  } else {
    priority = QELMessage::Unknown;
  }
  priorityWord.data = fields.priority.data;
  priorityWord.length = fields.priority.length;
  // Every field as the record carries it: a received QELMessage would cut the workstation to
  // 15 bytes, which merges two workstations that differ behind it.
  workstation = {fields.workstation.data, fields.workstation.length};
  label = {fields.label.data, fields.label.length};
  component = {fields.component.data, fields.component.length};
  text = {fields.text.data, fields.text.length};
  return Parsed;
}
