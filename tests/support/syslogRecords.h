// The private syslog daemon's local3 file read back as records.  A mark is the file's size at
// some moment; the records after it are those the daemon wrote since.  Reads the file anew on
// every call and holds nothing open.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace testSupport {

// One line of the file, laid out by the daemon's template as
//   'local3.warning 4 tmsTest: QELLog:22/07/2005 12:34:56 Warning wt1 x x cleaning up'
struct Record {
  std::string facility;      // "local3"
  std::string severityName;  // "warning"
  int severity = -1;         // 4
  std::string tag;           // "tmsTest:"
  std::string text;          // the message: "QELLog:..." for the program's records
};

Record parseRecord(const std::string& line);

class SyslogRecords {
 public:
  explicit SyslogRecords(const std::string& local3Log) : path(local3Log) {}

  size_t mark() const;
  // The complete lines written after mark.
  std::vector<Record> since(size_t mark) const;
  // Waits until at least count records were written after mark; returns all of them.
  std::vector<Record> waitFor(size_t mark, size_t count, double timeoutSeconds = 60) const;
  // A record written after mark ends in text.
  bool hasText(size_t mark, const std::string& text) const;
  // Waits until a record written after mark ends in text; false when none did in time.
  bool waitForText(size_t mark, const std::string& text, double timeoutSeconds = 60) const;

 private:
  size_t linesSince(size_t mark) const;

  std::string path;
};

}  // namespace testSupport
