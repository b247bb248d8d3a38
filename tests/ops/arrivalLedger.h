// What arrived at the central host, per module: the ledger reads the central file as it grows
// and books each record of a module's line `seq n` (see ModuleWriters) under its workstation
// and label.  A line is
//   first    the first record of that line;
//   a duplicate  any later record of it (a resend after a broken connection, or tmsTest sending
//            again what it sent since its last saved position);
//   out of order a first record whose line is older than a line already received from the
//            same module.
// A line's arrival time is the receive time stamp the central host's template writes first
// (%timegenerated:::date-rfc3339%, microseconds).
// Lines never received are lost.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/ops/moduleWriters.h"

namespace relayLab {

struct ModuleTally {
  long written = 0;
  long received = 0;  // distinct lines
  long lost = 0;
  long lostBeforeRelay = 0;  // of those, lines that never reached the workstation's rsyslogd
  long duplicates = 0;
  long outOfOrder = 0;
};

class ArrivalLedger {
 public:
  ArrivalLedger(const std::string& centralFile, const std::vector<Module>& modules);

  // Books the lines added to the file since the last call.
  void update();
  // Line n of each module has arrived, for each n given (0: nothing to wait for).
  bool arrived(const std::vector<long>& lines) const;
  // Line n of the module has arrived.
  bool has(size_t module, long n) const;
  // How often line n of the module arrived (at most 255).
  int times(size_t module, long n) const;
  ModuleTally tally(size_t module, long written) const;
  // When the last of lines 1..upTo of a module that did arrive first arrived, as the central
  // host's receive time stamp (seconds since the epoch); 0 when none did.
  double lastArrival(size_t module, long upTo) const;
  // When line n of a module first arrived; 0 when it did not.
  double firstArrival(size_t module, long n) const;
  // The receive time of the first record of any module that arrived after `after`; 0 when
  // none did.
  double firstArrivalAfter(double after) const;
  // The first few lines of a module, up to `written`, that never arrived.
  std::vector<long> missing(size_t module, long written, size_t most = 10) const;
  // Records of the file that belong to no module (a mangled record would be one).
  long strangers() const { return strangers_; }
  long records() const { return records_; }
  // The first few lines that came late or twice, with the line before them, for a report.
  const std::string& oddities() const { return oddities_; }

 private:
  struct Book {
    std::vector<unsigned char> seen;  // index n: how often line n arrived (at most 255)
    std::vector<double> firstAt;      // index n: when line n first arrived
    long highest = 0;
    long previous = 0;
    long duplicates = 0;
    long outOfOrder = 0;
  };
  void book(const std::string& line);

  std::string file_;
  size_t offset_ = 0;
  std::map<std::string, size_t> index_;  // "workstation label" -> module
  std::vector<Book> books_;
  std::vector<double> arrivals_;  // every booked record's receive time, in the file's order
  std::string oddities_;
  int odd_ = 0;
  long strangers_ = 0;
  long records_ = 0;
};

}  // namespace relayLab
