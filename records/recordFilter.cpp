#include "records/recordFilter.h"

#include <fnmatch.h>
#include <string.h>

namespace {

// A field with a terminating NUL, for the C matchers; the fields are cut to at most 160 bytes.
struct Terminated {
  explicit Terminated(const RecordLine::Text& text) {
    const size_t length = text.length < sizeof data - 1 ? text.length : sizeof data - 1;
    memcpy(data, text.data, length);
    data[length] = '\0';
  }
  char data[QELMessage::MaxMessageLength + 1];
};

}  // namespace

bool RecordFilter::setGrep(const std::string& expression, bool ignoreCase, std::string& error) {
  std::unique_ptr<RegExp> compiled(new RegExp(expression.c_str(), ignoreCase));
  if (!compiled->isValid()) {
    error = compiled->lastError();
    return false;
  }
  grep = std::move(compiled);
  return true;
}

bool RecordFilter::anyMatches(const std::vector<std::string>& globs, const RecordLine::Text& text) {
  if (globs.empty()) return true;
  const Terminated field(text);
  for (const std::string& glob : globs) {
    if (fnmatch(glob.c_str(), field.data, 0) == 0) return true;
  }
  return false;
}

bool RecordFilter::passes(const RecordLine& record) const {
  if (record.priority < priorities.mostSevere || record.priority > priorities.mostLenient) {
    return false;
  }
  if (record.seconds < since || record.seconds > until) return false;
  if (!anyMatches(workstations, record.workstation) || !anyMatches(labels, record.label) ||
      !anyMatches(components, record.component)) {
    return false;
  }
  if (grep != nullptr) {
    const Terminated text(record.text);
    if (grep->match(text.data) != 1) return false;
  }
  return true;
}
