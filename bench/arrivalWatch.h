// Follows the private syslog daemon's local3 file while a burst goes through and keeps the
// books on it: when the first and the latest record arrived, and for every module which
// sequence numbers came, so that lost, duplicated and reordered records show.  It owns its
// descriptors (the file, once the daemon has made it, and an inotify watch on its directory).
#pragma once

#include <string>
#include <vector>

class ArrivalWatch {
 public:
  // Expects sequence numbers first .. first + perModule - 1 from each of `modules` modules
  // (module -1, a line that names none, counts as module 0).
  ArrivalWatch(const std::string& logPath, int modules, long first, long perModule);
  ~ArrivalWatch();
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;

  // Reads what has arrived, waiting at most timeoutSeconds for the daemon to write.  True when
  // new records came.
  bool waitForMore(double timeoutSeconds);
  // Waits until every expected record has come, or nothing came for idleSeconds.
  void waitForAll(double idleSeconds);

  bool complete() const { return unique == expected; }
  long expectedRecords() const { return expected; }
  long received = 0;        // records carrying a sequence number, duplicates included
  long unique = 0;          // distinct (module, sequence) pairs received
  long duplicates = 0;      // received again
  long outOfOrder = 0;      // below the highest sequence already seen from its module
  long foreign = 0;         // lines without a sequence number, or of no expected module
  double firstArrival = 0;  // monotonic seconds; 0 until a record came
  double lastArrival = 0;   // when the latest record came

 private:
  void readNew();
  void takeLine(const char* line, size_t length, double when);

  std::string path;
  int fd = -1;
  int watchFd = -1;
  long first;
  long perModule;
  long expected;
  std::vector<std::vector<bool>> seen;  // [module][sequence - first]
  std::vector<long> highest;            // per module; first - 1 before any
  std::string pending;                  // an unfinished last line
};
