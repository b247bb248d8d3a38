/*
 * Turns the bytes that follow a mark, a file size taken earlier, into records. Both the count and
 * the parsing read the file again from that offset and take a line only once its newline is there,
 * so a record half written is neither counted nor returned. The waiting methods repeat those reads
 * every 100 ms until enough has come or the time is up.
 */
#include "tests/support/syslogRecords.h"

#include <sstream>

#include "tests/support/files.h"
#include "tests/support/waiting.h"

namespace testSupport {

Record parseRecord(const std::string& line) {
  Record record;
  std::istringstream in(line);
  std::string selector;
  in >> selector >> record.severity;
  record.facility = selector.substr(0, selector.find('.'));
  record.severityName = selector.substr(selector.find('.') + 1);
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  // The first colon ends the tag: "tmsTest: QELLog:22/07/2005" gives "tmsTest:" and
  // "QELLog:22/07/2005". With no colon, npos + 1 wraps to 0 and both parts stay empty.
  const size_t colon = rest.find(':');
  record.tag = rest.substr(0, colon + 1);
  record.text = colon == std::string::npos ? "" : rest.substr(colon + 1);
  // The daemon may or may not keep the blank between the tag and the message.
  if (!record.text.empty() && record.text[0] == ' ') record.text.erase(0, 1);
  return record;
}

size_t SyslogRecords::mark() const { return fileSize(path); }

std::vector<Record> SyslogRecords::since(size_t mark) const {
  std::vector<Record> records;
  const std::string text = readFile(path, mark);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    records.push_back(parseRecord(text.substr(start, end - start)));
  }
  return records;
}

std::vector<Record> SyslogRecords::waitFor(size_t mark, size_t count, double timeoutSeconds) const {
  // The qualified name is needed: inside the class, waitFor means the member.
  testSupport::waitFor([&] { return linesSince(mark) >= count; }, timeoutSeconds, 100);
  return since(mark);
}

bool SyslogRecords::hasText(size_t mark, const std::string& text) const {
  for (const Record& r : since(mark)) {
    // The size test comes first, as the subtraction below would wrap for a shorter record.
    if (r.text.size() >= text.size() &&
        r.text.compare(r.text.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

bool SyslogRecords::waitForText(size_t mark, const std::string& text, double timeoutSeconds) const {
  return testSupport::waitFor([&] { return hasText(mark, text); }, timeoutSeconds, 100);
}

size_t SyslogRecords::linesSince(size_t mark) const {
  const std::string text = readFile(path, mark);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace testSupport
