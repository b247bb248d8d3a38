/*
 * Follows a growing log file and keeps, for each module, a count and a first receive time per line
 * number, from which losses, repeats and late lines are worked out. update() reads what was added
 * and passes each whole line to book(), which finds the module by workstation and label and
 * changes its Book. The queries only read those books, so their answers are as fresh as the last
 * update(). Modules are numbered by their position in the constructor's vector, and line numbers
 * start at 1.
 */
#include "tests/ops/arrivalLedger.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>

#include "tests/support/files.h"

namespace relayLab {

namespace {

// '2026-12-15T14:13:06.272059+00:00 ...' -> seconds since the epoch; 0 when it is no such stamp.
double receiveTime(const std::string& line) {
  struct tm utc = {};
  double seconds = 0;
  char sign = '+';
  int offsetHours = 0, offsetMinutes = 0;
  // All nine fields must convert. A stamp ending in Z instead of a numeric offset stops after
  // seven and gives 0.
  if (sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%c%2d:%2d", &utc.tm_year, &utc.tm_mon,
             &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &seconds, &sign, &offsetHours,
             &offsetMinutes) != 9) {
    return 0;
  }
  // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. The seconds
  // stay out of it to keep their fraction.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // The stamp is local time, so its offset is subtracted: 14:13:06+02:00 gives 7200 and means
  // 12:13:06 UTC.
  const double offset = (offsetHours * 3600 + offsetMinutes * 60) * (sign == '-' ? -1 : 1);
  return static_cast<double>(timegm(&utc)) + seconds - offset;
}

}  // namespace

ArrivalLedger::ArrivalLedger(const std::string& centralFile, const std::vector<Module>& modules)
    : file_(centralFile), books_(modules.size()) {
  // The key must be built exactly as book() builds it. Modules sharing workstation and label would
  // share one entry, the later one's.
  for (size_t m = 0; m < modules.size(); ++m)
    index_[modules[m].workstation + " " + modules[m].label] = m;
}

void ArrivalLedger::update() {
  const std::string text = testSupport::readFile(file_, offset_);
  // Only whole lines: the daemon may be in the middle of one.
  const size_t end = text.rfind('\n');
  // Without a newline the offset stays put, so the partial line is read again, completed, by a
  // later call.
  if (end == std::string::npos) return;
  offset_ += end + 1;
  size_t from = 0;
  // The newline at end guarantees that each find succeeds. With "ab\ncd", end is 2, the offset
  // grows by 3 and "cd" waits.
  while (from <= end) {
    const size_t eol = text.find('\n', from);
    book(text.substr(from, eol - from));
    from = eol + 1;
  }
}

// ... tmsTest: QELLog:15/12/2026 14:03:07 Info ws1 modA modA seq 42
void ArrivalLedger::book(const std::string& line) {
  const size_t at = line.find("QELLog:");
  if (at == std::string::npos) return;
  // Counted before the checks below, so strangers are records too.
  ++records_;
  std::istringstream fields(line.substr(at + 7));
  std::string date, time, priority, workstation, label, component, word;
  long n = 0;
  fields >> date >> time >> priority >> workstation >> label >> component >> word >> n;
  const auto module = index_.find(workstation + " " + label);
  if (!fields || word != "seq" || n <= 0 || module == index_.end()) {
    ++strangers_;
    return;
  }
  Book& book = books_[module->second];
  arrivals_.push_back(receiveTime(line));
  if (book.seen.size() <= static_cast<size_t>(n)) {
    book.seen.resize(static_cast<size_t>(n) * 2, 0);
    book.firstAt.resize(static_cast<size_t>(n) * 2, 0);
  }
  unsigned char& count = book.seen[static_cast<size_t>(n)];
  if (count == 0) book.firstAt[static_cast<size_t>(n)] = receiveTime(line);
  // A repeat is never also counted as late. Arrivals 1, 3, 2, 3 give one out of order (2) and one
  // duplicate (the second 3).
  if (count > 0) {
    ++book.duplicates;
  } else if (n < book.highest) {
    ++book.outOfOrder;
  }
  // odd_ counts every oddity, but only the first 20 are written out. The text needs previous and
  // highest as they were before this record.
  if ((count > 0 || n < book.highest) && ++odd_ <= 20) {
    oddities_ += (count > 0 ? "again: " : "late:  ") + line + "\n  after line " +
                 std::to_string(book.previous) + " of the module, its highest so far " +
                 std::to_string(book.highest) + "\n";
  }
  book.previous = n;
  // Stops at 255, since wrapping to 0 would make the line look as if it had never arrived.
  if (count < 255) ++count;
  if (n > book.highest) book.highest = n;
}

bool ArrivalLedger::arrived(const std::vector<long>& lines) const {
  for (size_t m = 0; m < lines.size() && m < books_.size(); ++m) {
    const size_t n = static_cast<size_t>(lines[m]);
    // A number beyond the vector has not been booked yet, so it counts as not arrived.
    if (n > 0 && (n >= books_[m].seen.size() || books_[m].seen[n] == 0)) return false;
  }
  return true;
}

bool ArrivalLedger::has(size_t module, long n) const {
  const Book& book = books_[module];
  return n > 0 && static_cast<size_t>(n) < book.seen.size() && book.seen[n] > 0;
}

int ArrivalLedger::times(size_t module, long n) const {
  return has(module, n) ? books_[module].seen[static_cast<size_t>(n)] : 0;
}

double ArrivalLedger::lastArrival(size_t module, long upTo) const {
  const Book& book = books_[module];
  double last = 0;
  // Takes the latest first arrival, not that of line upTo: first arrivals at 10, 30 and 20 give
  // 30. Repeats do not move it.
  for (size_t n = 1; n <= static_cast<size_t>(upTo) && n < book.seen.size(); ++n) {
    if (book.seen[n] > 0 && book.firstAt[n] > last) last = book.firstAt[n];
  }
  return last;
}

double ArrivalLedger::firstArrival(size_t module, long n) const {
  return has(module, n) ? books_[module].firstAt[static_cast<size_t>(n)] : 0;
}

double ArrivalLedger::firstArrivalAfter(double after) const {
  double first = 0;
  for (double at : arrivals_) {
    // Every entry is examined, so the result does not depend on the file being in time order. Here
    // 0 means none found yet.
    if (at > after && (first == 0 || at < first)) first = at;
  }
  return first;
}

std::vector<long> ArrivalLedger::missing(size_t module, long written, size_t most) const {
  const Book& book = books_[module];
  std::vector<long> lines;
  // Goes upwards and stops once most numbers are collected, so the result is the lowest missing
  // lines.
  for (long n = 1; n <= written && lines.size() < most; ++n) {
    if (static_cast<size_t>(n) >= book.seen.size() || book.seen[n] == 0) lines.push_back(n);
  }
  return lines;
}

ModuleTally ArrivalLedger::tally(size_t module, long written) const {
  const Book& book = books_[module];
  ModuleTally tally;
  tally.written = written;
  // Received and lost add up to written. The duplicates and outOfOrder below come from the whole
  // book, including lines above written; lostBeforeRelay keeps its 0.
  for (long n = 1; n <= written; ++n) {
    const bool seen = static_cast<size_t>(n) < book.seen.size() && book.seen[n] > 0;
    tally.received += seen;
    tally.lost += !seen;
  }
  tally.duplicates = book.duplicates;
  tally.outOfOrder = book.outOfOrder;
  return tally;
}

}  // namespace relayLab
