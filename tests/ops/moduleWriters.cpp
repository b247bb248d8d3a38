/*
 * Appends numbered lines in rounds, made by the thread or, while it is stopped, by the caller
 * through appendToEach(). Both go through round(), which moves a module's count on only after its
 * append succeeded. With one writer of written_ at a time, round() can let go of mutex_ during the
 * file write, and written() never waits for the disk.
 */
#include "tests/ops/moduleWriters.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

#include "tests/support/files.h"
#include "tests/support/nightDate.h"
#include "tests/support/waiting.h"

namespace relayLab {

ModuleWriters::ModuleWriters(std::vector<Module> modules, long lines, double periodSeconds)
    : modules_(std::move(modules)),
      lines_(lines),
      period_(periodSeconds),
      written_(modules_.size(), 0) {}

bool ModuleWriters::createFiles() const {
  const time_t now = time(nullptr);
  for (const Module& module : modules_) {
    // Tonight's file and the next one, so that a start right at 12:00 UTC still finds one.
    for (time_t when : {now, now + 600}) {
      // Started at 11:55 UTC, the second time is 12:05 and names the next night's file.
      if (!testSupport::appendTo(module.basePath + "." + testSupport::nightDate(when), ""))
        return false;
    }
  }
  return true;
}

void ModuleWriters::start() {
  // Set before the thread exists, or run() could find it false and end at once.
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void ModuleWriters::stop() {
  // The flag is looked at between rounds, so the join may wait for a round and its sleep.
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

std::vector<long> ModuleWriters::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

bool ModuleWriters::appendToEach(long lines) {
  const long steady = lines_.exchange(lines);
  round();
  lines_ = steady;
  // failed_ is never cleared: a failure in an earlier round makes this false too.
  return !failed_;
}

void ModuleWriters::run() {
  double next = testSupport::nowSeconds();
  while (running_) {
    round();
    // A steady pace: a late round is not made up by rounds in a hurry.
    next += period_;
    const double now = testSupport::nowSeconds();
    if (next < now) next = now;
    testSupport::sleepSeconds(next - now);
  }
}

void ModuleWriters::round() {
  std::string text;
  timeval now;
  gettimeofday(&now, nullptr);
  struct tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d [Info] seq ", utc.tm_hour, utc.tm_min,
           utc.tm_sec, static_cast<int>(now.tv_usec / 1000));
  const std::string night = testSupport::nightDate(now.tv_sec);
  // Read once, so that a setLines() during the round cannot make the count differ from the lines
  // written.
  const long lines = lines_;
  for (size_t m = 0; m < modules_.size(); ++m) {
    long first = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      first = written_[m] + 1;
    }
    text.clear();
    // With 200 lines written and 100 a round, this gives 201 to 300.
    for (long n = first; n < first + lines; ++n) text += stamp + std::to_string(n) + "\n";
    if (!testSupport::appendTo(modules_[m].basePath + "." + night, text)) {
      failed_ = true;
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    written_[m] += lines;
  }
}

}  // namespace relayLab
