// What the tests of where each module stands share: the program started on modules (and, when
// given, a state file) and waited for until every module has said whether it is valid, the stop
// by a signal with its exit status, a faked clock that a test steps by rewriting a file, and the
// tally of records against the lines a module wrote: how many never arrived, how many arrived
// more than once, how many arrived that no module wrote.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace standing {

using e2e::Program;
using e2e::Record;

// The program on modules, positions kept in state unless it is empty.
inline std::unique_ptr<Program> start(const std::vector<std::string>& modules,
                                      const std::string& state, std::vector<std::string> env = {}) {
  if (!state.empty()) env.push_back("TMS_STATE_FILE=" + state);
  env.push_back("HOST=ws-stand");
  std::unique_ptr<Program> program(new Program(modules, env));
  for (const std::string& module : modules) {
    if (!program->waitForOut(module + " valid: ")) {
      ADD_FAILURE() << "no start-up line for " << module << "\n" << program->out();
    }
  }
  return program;
}

// Sends signal, then gives the exit status (-1: no normal exit in time).
inline int stopWith(Program& program, int signal, double timeoutSeconds = 60) {
  kill(program.pid(), signal);
  return program.waitExit(timeoutSeconds);
}

// A log line of a module: '12:00:00.000 [Info] <text>'.
inline std::string line(const std::string& text, const std::string& time = "12:00:00") {
  return time + ".000 [Info] " + text + "\n";
}

// count lines "<prefix> 0" ... "<prefix> <count - 1>"; their texts are appended to texts.
inline std::string lines(const std::string& prefix, int count, std::vector<std::string>& texts,
                         const std::string& time = "12:00:00") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    texts.push_back(prefix + " " + std::to_string(i));
    text += line(texts.back(), time);
  }
  return text;
}

// The faked clock of a process started with clockEnvironment(file): the file holds the offset
// from the real clock, read again at every reading of the clock, so that the test steps it.
class SteppedClock {
 public:
  SteppedClock(const std::string& file, const std::string& library) : file_(file), lib_(library) {}

  // The clock now shows the given UTC instant of July 2005 and runs on from there.
  void set(int day, int hours, int minutes, int seconds) const {
    struct tm broken = {};
    broken.tm_year = 2005 - 1900;
    broken.tm_mon = 6;
    broken.tm_mday = day;
    broken.tm_hour = hours;
    broken.tm_min = minutes;
    broken.tm_sec = seconds;
    const long offset = static_cast<long>(timegm(&broken) - time(nullptr));
    std::ofstream(file_ + ".new") << (offset >= 0 ? "+" : "") << offset << "\n";
    // Replaced whole, so that a reading never sees half a number.
    ASSERT_EQ(0, rename((file_ + ".new").c_str(), file_.c_str()));
  }
  // Only the wall clock is stepped: a real clock's jump leaves the monotonic clock alone, and
  // the program times its rounds and checks on that one.
  std::vector<std::string> environment() const {
    return e2e::fakeClockEnvironment(lib_, {"FAKETIME_TIMESTAMP_FILE=" + file_,
                                            "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
  }

 private:
  std::string file_;
  std::string lib_;
};

// The records since a mark, held against the lines the modules wrote: each text written once,
// and no text the end of another after a blank ("noon 1" beside "after noon 1").
struct Tally {
  long lost = 0;       // written and never arrived
  long twice = 0;      // arrivals beyond the first
  long strangers = 0;  // records that end in no text written: a line read from its middle, say
  std::string records;

  std::string describe() const {
    return "lost " + std::to_string(lost) + ", twice " + std::to_string(twice) + ", strangers " +
           std::to_string(strangers) + "; records:\n" + records;
  }
};

inline Tally tally(const e2e::SyslogOutput& syslog, size_t mark,
                   const std::vector<std::string>& texts) {
  std::map<std::string, long> seen;
  for (const std::string& t : texts) seen[t] = 0;
  Tally result;
  for (const Record& r : syslog.since(mark)) {
    result.records += r.text + "\n";
    auto found = seen.end();
    for (auto s = seen.begin(); s != seen.end() && found == seen.end(); ++s) {
      const std::string end = " " + s->first;
      if (r.text.size() > end.size() &&
          r.text.compare(r.text.size() - end.size(), end.size(), end) == 0)
        found = s;
    }
    if (found == seen.end()) {
      ++result.strangers;
    } else if (found->second++ > 0) {
      ++result.twice;
    }
  }
  for (const auto& s : seen) result.lost += s.second == 0;
  return result;
}

// Waits until every text has arrived (or the time is up) and a little longer, so that a line
// sent twice has shown too; then the tally.
inline Tally awaitTally(const e2e::SyslogOutput& syslog, size_t mark,
                        const std::vector<std::string>& texts, double timeoutSeconds = 10) {
  testSupport::waitFor([&] { return tally(syslog, mark, texts).lost == 0; }, timeoutSeconds, 100);
  testSupport::sleepSeconds(1.5);
  return tally(syslog, mark, texts);
}

// Every text once and nothing else.
#define EXPECT_EACH_LINE_ONCE(t)                           \
  do {                                                     \
    const standing::Tally& tallied = (t);                  \
    EXPECT_EQ(0, tallied.lost) << tallied.describe();      \
    EXPECT_EQ(0, tallied.twice) << tallied.describe();     \
    EXPECT_EQ(0, tallied.strangers) << tallied.describe(); \
  } while (0)

}  // namespace standing
