// The modules of a relay exercise: one thread appends numbered lines to every module's daily
// file, as the modules would, `lines` lines to each module every `periodSeconds` (one line
// every 10 ms is a steady rate; 10000 lines every second are bursts).  Line n of a module reads
//   14:03:07.250 [Info] seq n
// so that the central host's file tells which line of which module a record is.  The thread
// runs from start() to stop(); the counts can be read meanwhile.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relayLab {

struct Module {
  std::string workstation;  // tmsTest's HOST on the module's workstation
  std::string label;        // the last component of the base path
  std::string basePath;
};

class ModuleWriters {
 public:
  ModuleWriters(std::vector<Module> modules, long lines, double periodSeconds);
  ~ModuleWriters() { stop(); }

  // Creates each module's file of the current night, so that tmsTest finds it at its start.
  bool createFiles() const;
  void start();
  void stop();
  // From the next round on, `lines` lines to each module a round.
  void setLines(long lines) { lines_ = lines; }
  // Appends `lines` lines to every module at once, from the caller (the thread not running).
  bool appendToEach(long lines);
  // Lines written so far, per module (in the order given); a line counts once it is in its
  // file.
  std::vector<long> written() const;
  bool failed() const { return failed_; }
  const std::vector<Module>& modules() const { return modules_; }

 private:
  void run();
  void round();  // one round of lines for every module

  std::vector<Module> modules_;
  std::atomic<long> lines_;
  double period_;
  mutable std::mutex mutex_;
  std::vector<long> written_;
  std::atomic<bool> running_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace relayLab
