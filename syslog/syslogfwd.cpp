#include "syslog/syslogfwd.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "support/decimalScan.h"
#include "support/reporter.h"
#include "time/TimeStamp.h"

QelCString SyslogMessageForwarder::qelLogIdentifier("QELLog:");

namespace {

// How much of a record too long for the receive buffer its diagnostic line shows.
const int DroppedRecordShown = 60;

}  // namespace

SyslogMessageForwarder::SyslogMessageForwarder() { init(0, 0, nullptr); }

SyslogMessageForwarder::SyslogMessageForwarder(int facility, int reserved, const char* path) {
  init(facility, reserved, path);
}

SyslogMessageForwarder::~SyslogMessageForwarder() { shutdown(); }

void SyslogMessageForwarder::init(int newFacility, int newReserved, const char* path) {
  facility = newFacility;
  reserved = newReserved;
  receivePath = path != nullptr ? path : "";
  receiveFd = -1;
  pendingBytes = 0;
  skippingRecord = false;
  receiveBuffer[0] = '\0';
}

int SyslogMessageForwarder::openForSending() { return facility != 0 ? 0 : -1; }

int SyslogMessageForwarder::openForReceiving() {
  if (receivePath.isNull()) return -1;
  shutdown();  // a second open must not leak the first descriptor
  pendingBytes = 0;
  skippingRecord = false;
  receiveFd = open(receivePath, O_RDONLY | O_NONBLOCK);
  if (receiveFd == -1) return errno;
  return 0;
}

int SyslogMessageForwarder::shutdown() {
  if (receiveFd == -1) return 0;
  int result = close(receiveFd);
  receiveFd = -1;
  return result == 0 ? 0 : -1;
}

int SyslogMessageForwarder::sendMessages(QelTValOrderedVector<QELMessage*>& list) {
  const unsigned count = list.size();
  // Every record whose fields keep within their limits is written here, on the stack, behind
  // the identifier copied in once: syslog(3) then has a single text to put in.  Only a line made
  // longer by long defaults (or a longer identifier) takes the heap.
  char local[512];
  const size_t identifierLength = qelLogIdentifier.length();
  const bool identifierFits = identifierLength < sizeof local;
  if (identifierFits) memcpy(local, qelLogIdentifier.data(), identifierLength);
  char* const line = identifierFits ? local + identifierLength : local;
  const size_t lineRoom = identifierFits ? sizeof local - identifierLength : 0;
  for (unsigned i = 0; i < count; ++i) {
    const QELMessage* message = list[i];
    if (message == nullptr) continue;
    const int priority = QELMessage::priorityToSyslogLevel(message->priority) | facility;
    // The texts are arguments of a fixed format: a '%' in a message is written as it stands.
    if (lineRoom > 0 && message->formatMessage(' ', line, lineRoom) < lineRoom) {
      syslog(priority, "%s", local);
    } else {
      const QelCString longLine = message->formatMessage(' ');
      syslog(priority, "%s%s", qelLogIdentifier.data(), longLine.data());
    }
  }
  return static_cast<int>(count);
}

int SyslogMessageForwarder::receiveMessages(QelTValOrderedVector<QELMessage*>& list) {
  if (receiveFd == -1) return -1;
  ssize_t n = read(receiveFd, receiveBuffer + pendingBytes, ReceiveBufferLength - pendingBytes);
  if (n <= 0) return 0;  // nothing waiting, end of file or an error: keep any unfinished tail
  return scanReceived(pendingBytes + static_cast<int>(n), list);
}

// The data may hold several records, text around them that belongs to the system log's own
// layout, and NUL bytes: the scan goes by the byte count, not by C strings, e.g.
//   'Jul 22 12:34:57 host prog: QELLog:22/07/2005 12:34:56 Warning wt1 lab ccd done\nQELL'
// gives one record and keeps 'QELL' at the front of the buffer for the next read.
int SyslogMessageForwarder::scanReceived(int total, QelTValOrderedVector<QELMessage*>& list) {
  const char* identifier = qelLogIdentifier.data();
  const size_t identifierLength = qelLogIdentifier.length();
  char* const end = receiveBuffer + total;
  char* p = receiveBuffer;
  int count = 0;
  *end = '\0';
  pendingBytes = 0;

  if (skippingRecord) {
    char* newline = static_cast<char*>(memchr(p, '\n', end - p));
    if (newline == nullptr) return 0;  // all of it belongs to the record being dropped
    skippingRecord = false;
    p = newline + 1;
  }

  while (p < end) {
    char* at = const_cast<char*>(findRecord(p, static_cast<size_t>(end - p)));
    if (at == nullptr) {
      // No record starts here, but the data may end with the first bytes of an identifier
      // that the next read completes: keep the longest such tail.
      size_t keep = std::min(identifierLength - 1, static_cast<size_t>(end - p));
      while (keep > 0 && memcmp(end - keep, identifier, keep) != 0) --keep;
      memmove(receiveBuffer, end - keep, keep);
      pendingBytes = static_cast<int>(keep);
      return count;
    }
    char* newline =
        static_cast<char*>(memchr(at + identifierLength, '\n', end - at - identifierLength));
    if (newline == nullptr) {
      if (at == receiveBuffer && total == ReceiveBufferLength) {
        // The record fills the whole buffer and is still not complete: it can never be
        // parsed.  Drop it up to its newline so that the reads go on making progress.
        reporter().line(Reporter::Out,
                        "QEL Message too long, dropped:", Reporter::Bytes{at, DroppedRecordShown});
        skippingRecord = true;
        return count;
      }
      memmove(receiveBuffer, at, end - at);  // the record's start, for the next read
      pendingBytes = static_cast<int>(end - at);
      return count;
    }
    *newline = '\0';
    if (addMessage(list, at + identifierLength) == 1) {
      ++count;
    } else {
      reporter().line(Reporter::Out, "invalid QEL Message:", at);
    }
    p = newline + 1;
  }
  return count;
}

// A record is the formatted message line, fields joined by single blanks:
//   '22/07/2005 12:34:56 Warning wt1 lab comp cleaning up'
//   date, time, priority, workstation, label, component, then the text up to the end.
// Splitting at single blanks keeps empty fields in place ('... Info  lab comp x' has an empty
// workstation).  The text keeps its blanks; when its separator was dropped on the way, as a
// trailing blank may be, the record still parses with an empty text.
int SyslogMessageForwarder::addMessage(QelTValOrderedVector<QELMessage*>& list, char* record) {
  SyslogRecordFields fields;
  if (!splitRecord(record, strlen(record), fields)) {
    reporter().line(Reporter::Out, "Error reading message: did not read 10 tokens");
    return 0;
  }
  // The fields are cut in place, so no field can overrun a buffer; the message's setters cut
  // them to their limits.
  SyslogRecordFields::Field* words[] = {&fields.priority, &fields.workstation, &fields.label,
                                        &fields.component};
  for (SyslogRecordFields::Field* word : words) {
    char* end = record + (word->data - record) + word->length;
    if (*end == ' ') *end = '\0';
  }
  list.append(new QELMessage(fields.text.data, &fields.stamp,
                             QELMessage::stringToPriority(fields.priority.data),
                             fields.label.data, fields.component.data, fields.workstation.data));
  return 1;
}

namespace {

using decimalScan::scanUnsigned;

// Reads "%u/%u/%u %u:%u:%u" as sscanf does (the blank in the pattern takes any run of white
// space, also none); the position behind the last number, or null.
const char* scanDateTime(const char* p, const char* end, unsigned (&numbers)[6]) {
  static const char separators[6] = {'/', '/', ' ', ':', ':', '\0'};
  for (int i = 0; i < 6; ++i) {
    p = scanUnsigned(p, end, numbers[i]);
    if (p == nullptr) return nullptr;
    if (separators[i] == ' ') continue;  // the next number skips the white space itself
    if (separators[i] != '\0') {
      if (p == end || *p != separators[i]) return nullptr;
      ++p;
    }
  }
  return p;
}

}  // namespace

bool SyslogMessageForwarder::splitRecord(const char* record, size_t length,
                                         SyslogRecordFields& fields) {
  const char* const end = record + length;
  unsigned numbers[6];  // day, month, year, hours, minutes, seconds
  const char* p = scanDateTime(record, end, numbers);
  if (p == nullptr || p == end || *p != ' ') return false;
  ++p;
  SyslogRecordFields::Field* words[] = {&fields.priority, &fields.workstation, &fields.label,
                                        &fields.component};
  for (int i = 0; i < 4; ++i) {
    const char* separator = static_cast<const char*>(memchr(p, ' ', end - p));
    if (separator == nullptr && i < 3) return false;
    if (separator == nullptr) separator = end;  // no text at all
    words[i]->data = p;
    words[i]->length = static_cast<size_t>(separator - p);
    p = separator < end ? separator + 1 : end;
  }
  fields.text.data = p;
  fields.text.length = static_cast<size_t>(end - p);
  const TimeStamp date(numbers[0], numbers[1], numbers[2]);
  fields.stamp = TimeStamp(date, numbers[3], numbers[4], numbers[5]);
  return true;
}

const char* SyslogMessageForwarder::findRecord(const char* data, size_t length) {
  return static_cast<const char*>(
      memmem(data, length, qelLogIdentifier.data(), qelLogIdentifier.length()));
}
