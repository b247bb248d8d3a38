// Record lines as the central host's file holds them, for the tests of the view of who went
// silent: the daemon's layout before the record, then the record of a given time, priority,
// workstation and label.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>

namespace silenceTest {

inline std::string recordLine(int64_t seconds, const std::string& priority,
                              const std::string& workstation, const std::string& label,
                              const std::string& text = "x") {
  const time_t when = static_cast<time_t>(seconds);
  struct tm t;
  gmtime_r(&when, &t);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return "2026-12-15T00:00:00+00:00 central local3.info tmsTest: QELLog:" + std::string(stamp) +
         " " + priority + " " + workstation + " " + label + " motor " + text + "\n";
}

}  // namespace silenceTest
