// What the program tells those who watch it run, from between two rounds of its loop: the
// service manager (ready, watchdog keep-alive, a status line, stopping), the status lines asked
// for by SIGUSR1 (standard output), the metrics file (TMS_METRICS_FILE) and the word on lines
// dropped as no log lines (standard error).  It reads the counters each source keeps and owns
// only its rate gates and reused buffers; one object for the whole run, made in main after the
// environment is final.
//
//   OperatorReports reports;
//   reports.started(modules);                       // every source opened
//   while (...) { runRound(modules); reports.betweenRounds(modules); wait; }
//   reports.stopped(modules);
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "report/droppedLineWord.h"
#include "report/metricsFile.h"
#include "report/moduleSnapshot.h"
#include "support/monotonicClock.h"
#include "report/serviceNotifier.h"

class ModuleSet;

class OperatorReports {
 public:
  OperatorReports();

  void started(ModuleSet& modules);
  // A quiet round costs no system call here: each report goes out only when it is asked for
  // or due, and the clock is read through the vDSO.
  void betweenRounds(ModuleSet& modules);
  // The orderly stop: STOPPING=1 and the metrics file's last write.
  void stopped(ModuleSet& modules);

 private:
  void printStatus(ModuleSet& modules, int64_t nowMs);
  void reportDroppedLines(ModuleSet& modules, int64_t nowMs);
  void notifyStatus(ModuleSet& modules, int64_t nowMs);
  // Fills snapshots with every module as it stands now (one fstat per open file).
  void takeSnapshots(ModuleSet& modules);
  // Writes text, made of whole lines, through the reporter one line at a time.
  void writeLines(int stream);
  int64_t uptimeSeconds(int64_t nowMs) const { return (nowMs - startMs) / 1000; }

  ServiceNotifier notifier;
  MetricsFile metrics;
  int64_t startMs;                        // monotonic milliseconds at the start
  std::vector<DroppedLineWord> droppedWords;  // by module: the gate of each one's word
  std::vector<ModuleSnapshot> snapshots;  // reused from report to report
  std::string text;                       // likewise
};
