#include "records/recordFilter.h"

#include <fnmatch.h>
#include <string.h>

#include <string>

namespace {

// A field with a terminating NUL, for the C matchers.  Fields are whole, as long as the record
// made them: the usual ones are copied onto the stack, a longer one to the heap.
class Terminated {
 public:
  explicit Terminated(const RecordLine::Text& text) {
    if (text.length < sizeof local) {
      memcpy(local, text.data, text.length);
      local[text.length] = '\0';
      data = local;
    } else {
      spill.assign(text.data, text.length);
      data = spill.c_str();
    }
  }
  Terminated(const Terminated&) = delete;
  Terminated& operator=(const Terminated&) = delete;

  const char* data;

 private:
  char local[QELMessage::MaxMessageLength + 1];
  std::string spill;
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

bool anyGlobMatches(const std::vector<std::string>& globs, const char* text) {
  if (globs.empty()) return true;
  for (const std::string& glob : globs) {
    if (fnmatch(glob.c_str(), text, 0) == 0) return true;
  }
  return false;
}

bool RecordFilter::anyMatches(const std::vector<std::string>& globs, const RecordLine::Text& text) {
  if (globs.empty()) return true;  // the field is not copied to be matched by nothing
  const Terminated field(text);
  return anyGlobMatches(globs, field.data);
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
