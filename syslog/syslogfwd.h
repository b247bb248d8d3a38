// Writes lists of messages to the system log, one record per message: "QELLog:" directly
// followed by the formatted message line, at the message's level on the forwarder's facility.
// The same class reads such records back from a named pipe or file and rebuilds the messages.
// The forwarder owns its receive descriptor; the messages it appends to a list belong to the
// caller, and the messages it sends are neither changed nor kept.
#pragma once

#include <stddef.h>

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"

// One record split into its fields without copying: each field points into the record's text
// and ends at its length (the text at the end of the record).  Nothing is cut to the message's
// limits yet; that is the message setters' job.
struct SyslogRecordFields {
  struct Field {
    const char* data;
    size_t length;
  };
  TimeStamp stamp;  // the record's date and time of day, as the receiver builds them
  Field priority;   // the word: 'Warning'
  Field workstation;
  Field label;
  Field component;
  Field text;  // up to the end of the record, blanks kept
};

// final: the operations are virtual but the destructor is not, so nothing may derive from it.
class SyslogMessageForwarder final {
 public:
  // Prefixes every record sent; the receiver finds records by it, wherever it sits on a line.
  static QelCString qelLogIdentifier;
  static const int ReceiveBufferLength = 4096;

  SyslogMessageForwarder();
  // facility is OR-ed into every record's priority (152 = local3); path is the named pipe or
  // file that receiveMessages reads, or null when the forwarder only sends.
  SyslogMessageForwarder(int facility, int reserved, const char* path);
  ~SyslogMessageForwarder();
  SyslogMessageForwarder(const SyslogMessageForwarder&) = delete;
  SyslogMessageForwarder& operator=(const SyslogMessageForwarder&) = delete;

  void init(int facility, int reserved, const char* path);

  // 0 when a facility is set, -1 when it is 0; the system log needs no connection.
  virtual int openForSending();
  // Opens the receive path without blocking: 0, -1 for an empty path, or the errno of open.
  virtual int openForReceiving();
  // Closes the receive path if open: the result of close, or 0 when nothing was open.
  virtual int shutdown();
  // One syslog record per non-null entry, in list order; returns the entry count, nulls
  // included.
  virtual int sendMessages(QelTValOrderedVector<QELMessage*>& list);
  // Reads what is waiting and appends one new message per complete record: -1 when not open,
  // 0 when nothing was read, else the number of messages appended.
  virtual int receiveMessages(QelTValOrderedVector<QELMessage*>& list);

  // Parses one record, the text behind the identifier, and appends the new message: 1, or 0
  // (with a line on standard output) when the record does not parse.  On success the record's
  // separators are overwritten with NULs; on failure it is left as it was.
  int addMessage(QelTValOrderedVector<QELMessage*>& list, char* record);

  // The one parser of records, for this receiver and any reader of record lines: splits the
  // record text [record, record + length) (behind the identifier, without its newline) into
  // fields.  False when it does not parse; silent, and the text is never written to.
  static bool splitRecord(const char* record, size_t length, SyslogRecordFields& fields);
  // Where the record on a line starts: the first identifier in [data, data + length), or null.
  static const char* findRecord(const char* data, size_t length);

 private:
  // Scans the receiveBuffer bytes [0, total) for records; keeps an unfinished tail.
  int scanReceived(int total, QelTValOrderedVector<QELMessage*>& list);

  int facility;                                 // OR-ed into each record's priority; 0 means none
  int reserved;                                 // stored as given, read by nothing
  int receiveFd;                                // descriptor of receivePath; -1 when not open
  QelCString receivePath;                       // empty when the forwarder does not receive
  char receiveBuffer[ReceiveBufferLength + 1];  // data read, NUL-terminated
  int pendingBytes;     // unfinished tail kept at the front of receiveBuffer, 0..4095
  bool skippingRecord;  // inside a record too long for the buffer: drop up to its newline
};
