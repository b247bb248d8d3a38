// What a source counts of its module's lines and files, for the status lines, the metrics file
// and the service manager.  Plain integers kept beside each source and bumped on the hot path
// (no allocation, no system call); the reports read them between rounds.
#pragma once

#include <stdint.h>

struct ModuleCounters {
  uint64_t linesRead = 0;      // complete lines taken from the module's files
  uint64_t recordsSent = 0;    // records handed to syslog(3), a daemon listening after them
  // Records handed to syslog(3) when the daemon was found gone right after: syslog(3) says
  // nothing of a send that failed, so any of them may be lost.  Never in recordsSent.
  uint64_t recordsUnconfirmed = 0;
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
    recordsUnconfirmed += other.recordsUnconfirmed;
    linesDropped += other.linesDropped;
    linesCut += other.linesCut;
    bytesRead += other.bytesRead;
    filesOpened += other.filesOpened;
    truncations += other.truncations;
    replacements += other.replacements;
    if (other.lastRecordTime > lastRecordTime) lastRecordTime = other.lastRecordTime;
  }
};
