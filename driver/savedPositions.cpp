#include "driver/savedPositions.h"

#include <string>

#include "driver/moduleSet.h"
#include "support/reporter.h"

namespace {

// Gathers what StateFile writes to its report stream and hands each finished line to the
// reporter, on standard error, like the program's other diagnostic lines.
class ReporterLines final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n') {
      reporter().line(Reporter::Err, pending);
      pending.clear();
    } else {
      pending += traits_type::to_char_type(c);
    }
    return c;
  }

 private:
  std::string pending;  // the line being written, without its newline
};

}  // namespace

SavedPositions::SavedPositions(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  lines.reset(new ReporterLines);
  report.reset(new std::ostream(lines.get()));
  state.reset(new StateFile(path, *report));
  state->load(fromFile);
  now = fromFile;
}

SavedPositions::~SavedPositions() = default;

void SavedPositions::afterRound(const ModuleSet& modules, bool sent) {
  if (!active()) return;
  if (sent) modules.positions(now, fromFile);
  // Also after a quiet round: a move that came within a second of the last save is written
  // once that second is over.
  state->saveIfDue(now, StateFile::Clock::now());
}

void SavedPositions::atStop(const ModuleSet& modules) {
  if (!active()) return;
  modules.positions(now, fromFile);
  state->save(now);
}
