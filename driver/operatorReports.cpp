/*
 * Turns the sources' counters and file positions into reports between rounds, each behind its own
 * request flag or rate gate. One clock reading per call serves every report in it, so gates and
 * uptime agree. The snapshots and text buffers are shared scratch space, refilled by each report
 * that uses them, so neither holds anything valid from one report to the next.
 */
#include "driver/operatorReports.h"

#include "driver/moduleSet.h"
#include "driver/signalFlags.h"
#include "report/statusLine.h"
#include "sources/messageSource.h"
#include "support/reporter.h"

OperatorReports::OperatorReports()
    : metrics(MetricsFile::fromEnvironment()), startMs(monotonicMilliseconds()) {}

void OperatorReports::started(ModuleSet& modules) {
  notifier.ready();
  const int64_t nowMs = monotonicMilliseconds();
  notifyStatus(modules, nowMs);
  notifier.watchdogIfDue(nowMs);
}

void OperatorReports::betweenRounds(ModuleSet& modules) {
  const int64_t nowMs = monotonicMilliseconds();
  // Taking the request clears it, so several signals since the last round share one answer. It is
  // withheld while a SIGHUP's look at the files is pending, so the lines printed show the modules
  // after that look.
  if (signalFlags::takeStatusRequest()) printStatus(modules, nowMs);
  reportDroppedLines(modules, nowMs);
  notifier.watchdogIfDue(nowMs);
  notifyStatus(modules, nowMs);
  // The gate is asked first because the snapshots cost a look at each open file.
  if (metrics.due(nowMs)) {
    takeSnapshots(modules);
    metrics.write(snapshots, uptimeSeconds(nowMs), nowMs);
  }
}

void OperatorReports::stopped(ModuleSet& modules) {
  notifier.stopping();
  // The last write does not ask due(), so the final counts reach the file even when the previous
  // write was a moment ago.
  if (!metrics.enabled()) return;
  const int64_t nowMs = monotonicMilliseconds();
  takeSnapshots(modules);
  metrics.write(snapshots, uptimeSeconds(nowMs), nowMs);
}

void OperatorReports::printStatus(ModuleSet& modules, int64_t nowMs) {
  takeSnapshots(modules);
  text.clear();
  appendStatusReport(text, snapshots, uptimeSeconds(nowMs));
  writeLines(Reporter::Out);
}

void OperatorReports::reportDroppedLines(ModuleSet& modules, int64_t nowMs) {
  // Grows only, so existing gates keep their state; index i must go on meaning the same module.
  if (droppedWords.size() < static_cast<size_t>(modules.size())) {
    droppedWords.resize(static_cast<size_t>(modules.size()));
  }
  for (int i = 0; i < modules.size(); ++i) {
    MessageSource* source = modules.source(i);
    if (source->droppedLines().pending() == 0) continue;
    text.clear();
    if (droppedWords[static_cast<size_t>(i)].takeWordIfDue(source->getName(),
                                                           source->droppedLines(), nowMs, text)) {
      writeLines(Reporter::Warn, "tmsTest: ");
    }
  }
}

// Counts only, no file look: cheap enough to make every round the manager listens.
void OperatorReports::notifyStatus(ModuleSet& modules, int64_t nowMs) {
  if (!notifier.enabled()) return;
  int missing = 0, unreadable = 0;
  uint64_t records = 0, unconfirmed = 0;
  for (int i = 0; i < modules.size(); ++i) {
    MessageSource* source = modules.source(i);
    // An invalid source counts in exactly one of the two: of 5 modules with 1 missing and 1
    // unreadable, 3 are followed. Its records are still added below, so the total does not fall
    // when a file goes away.
    if (!source->isValid()) ++(source->cannotOpenFile() ? unreadable : missing);
    records += source->counters().recordsSent;
    unconfirmed += source->counters().recordsUnconfirmed;
  }
  char status[200];
  ServiceNotifier::formatStatus(status, sizeof status, modules.size() - missing - unreadable,
                                missing, unreadable, records, unconfirmed);
  notifier.statusIfDue(status, nowMs);
}

void OperatorReports::takeSnapshots(ModuleSet& modules) {
  snapshots.resize(static_cast<size_t>(modules.size()));
  for (int i = 0; i < modules.size(); ++i) {
    MessageSource* source = modules.source(i);
    ModuleSnapshot& snapshot = snapshots[static_cast<size_t>(i)];
    // The slot still holds the previous report's values; resetting it keeps them out of this one.
    snapshot = ModuleSnapshot();
    snapshot.module = source->getName();
    if (!source->fileNow(snapshot.file, snapshot.position, snapshot.size)) {
      snapshot.file = nullptr;
      snapshot.position = snapshot.size = 0;
      snapshot.unreadable = source->cannotOpenFile();
    }
    snapshot.counters = source->counters();
  }
}

void OperatorReports::writeLines(int stream, const char* prefix) {
  // For "a\nb\n" the lines are "a" (0 to 1) and "b" (2 to 3); start then reaches 4, the size, so
  // the final newline yields no empty line.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    reporter().line(static_cast<Reporter::Stream>(stream), prefix,
                    Reporter::Bytes{text.data() + start, end - start});
    start = end + 1;
  }
}
