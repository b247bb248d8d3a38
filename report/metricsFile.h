// The counters written to a file in the Prometheus text exposition format, for a node
// exporter's textfile collector, every 15 s and at the stop.  Each write replaces the file
// atomically: the text goes to a new temporary file beside it (same directory, a name that
// never ends in ".prom", so the collector never reads it half-written), which is then renamed
// over the file.  Only a missing or empty file, or one that starts as this program writes, is
// replaced: a module's log named here by a slip in the settings is left as it is (and said
// once).  A MetricsFile owns only its path and a text buffer reused from write to write;
// nothing here runs on the hot path.
//
//   # HELP tmstest_lines_read_total Lines read from the module's log files.
//   # TYPE tmstest_lines_read_total counter
//   tmstest_lines_read_total{module="motor"} 61
//   tmstest_lines_read_total{module="cold \"store\""} 0
//
// The module is the label "module"; its value escapes '\\' as \\, '"' as \" and newline as \n,
// as the format requires, and every byte that is not part of valid UTF-8 (which the format
// demands) as the four characters \xHH, written with the backslash escaped (\\xHH), so that
// distinct names stay distinct.  A name given to more than one module gets, from its second
// module on, a second label repeat="2", "3"...  Totals are left to the reader (sum without the
// labels), as samples beside the modules' would be counted twice by such a sum.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "report/moduleSnapshot.h"
#include "support/oncePerInterval.h"

// Appends value as the text of a label value, without the quotes around it.
void appendMetricsLabelValue(std::string& text, const char* value);

// Appends the HELP and TYPE lines of the metric tmstest_<name>; kind is "counter" or "gauge".
void appendMetricsHeader(std::string& text, const char* name, const char* kind, const char* help);

// Appends the modules' part of the exposition: every metric with its HELP and TYPE lines, one
// sample per module, and the seconds since start.  The file adds appendProcessMetrics' part.
void appendMetricsText(std::string& text, const std::vector<ModuleSnapshot>& modules,
                       int64_t uptimeSeconds);

// Appends what identifies the run rather than the modules: the version as a label of a
// constant 1, and the wall-clock time the process started, in seconds since the epoch:
//   tmstest_build_info{version="1.1"} 1
//   process_start_time_seconds 1765791234
void appendProcessMetrics(std::string& text, const char* version, int64_t startTimeSeconds);

class MetricsFile {
 public:
  static constexpr int64_t IntervalMs = 15 * 1000;  // between two writes, at most this long

  // path: the file to keep up to date; null or empty: no metrics file, and nothing is ever
  // written.
  explicit MetricsFile(const char* path);
  // The file named by TMS_METRICS_FILE, if that is set.
  static MetricsFile fromEnvironment();

  bool enabled() const { return !path.empty(); }

  // True when a write is due at nowMs (monotonic): enabled, and none done yet or the last one
  // IntervalMs ago or more.  Cheap: the loop asks every round and builds the snapshots only
  // when this says yes.
  bool due(int64_t nowMs) const;

  // Writes the file now (the rate gate starts again from nowMs, also after a failure, so that
  // a failing disk is tried every IntervalMs and not every round).  0 on success (or when not
  // enabled), -1 when the file could not be written; the first failure after a success is
  // reported through the error module, its repetitions are not.  A path that holds something
  // else than a metrics file (see above) fails the same way, and is looked at again each time.
  int write(const std::vector<ModuleSnapshot>& modules, int64_t uptimeSeconds, int64_t nowMs);

  const std::string& filePath() const { return path; }

 private:
  // Whether what is at path may be replaced: nothing there, an empty file, or a metrics file.
  bool mayReplace() const;
  int replaceFile();

  std::string path;                  // empty when not enabled
  int64_t startTimeSeconds;          // the wall clock when this object was made, at the program's start
  std::string text;                  // the exposition, rebuilt on each write
  OncePerInterval gate{IntervalMs};  // the last write tried
  bool failing = false;              // the last write failed and was reported
};
