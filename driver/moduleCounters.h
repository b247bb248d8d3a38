// What the driver counts per module, for the status lines, the metrics file and the service
// manager.  ModuleCounters are plain integers kept beside each source and bumped on the hot
// path (no allocation, no system call); a ModuleSnapshot adds the gauges read between rounds
// and only points at texts its maker owns: it is valid while those sources live unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <vector>

struct ModuleCounters {
  uint64_t linesRead = 0;      // complete lines taken from the module's files
  uint64_t recordsSent = 0;    // records handed to syslog(3)
  uint64_t linesDropped = 0;   // lines that were not log lines and became no record
  uint64_t linesCut = 0;       // lines cut at the line limit
  uint64_t bytesRead = 0;      // bytes read from the module's files
  uint64_t filesOpened = 0;    // successful opens, the first one included
  uint64_t truncations = 0;    // files found shorter than the read position and followed
  uint64_t replacements = 0;   // paths found naming another file and followed
  int64_t lastRecordTime = 0;  // wall-clock seconds of the last record sent; 0: none yet

  // Adds other's counts; the last record time is the later of the two.
  void add(const ModuleCounters& other) {
    linesRead += other.linesRead;
    recordsSent += other.recordsSent;
    linesDropped += other.linesDropped;
    linesCut += other.linesCut;
    bytesRead += other.bytesRead;
    filesOpened += other.filesOpened;
    truncations += other.truncations;
    replacements += other.replacements;
    if (other.lastRecordTime > lastRecordTime) lastRecordTime = other.lastRecordTime;
  }
};

// One module as seen between two rounds.
struct ModuleSnapshot {
  const char* module = "";     // the module's name, never null
  const char* file = nullptr;  // the file followed now; null while the module has none open
  int64_t position = 0;        // bytes of file read so far (0 while file is null)
  int64_t size = 0;            // file's size at the last look (0 while file is null)
  ModuleCounters counters;

  // Bytes written to the file and not yet read; never negative (a truncation not yet noticed
  // shows as no backlog rather than a negative one).
  int64_t backlog() const { return size > position ? size - position : 0; }
};

// All modules together.
struct ModuleTotals {
  int modules = 0;  // modules given
  int missing = 0;  // modules with no file open now
  ModuleCounters counters;
};

inline ModuleTotals totalOf(const std::vector<ModuleSnapshot>& modules) {
  ModuleTotals totals;
  for (const ModuleSnapshot& module : modules) {
    totals.modules++;
    if (module.file == nullptr) totals.missing++;
    totals.counters.add(module.counters);
  }
  return totals;
}

// Milliseconds on the monotonic clock: the time base of every rate gate in the driver's
// reports (status to the service manager, watchdog, metrics file, word of dropped lines), so
// that a change of the wall clock neither silences nor floods them.
inline int64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
