/*
 * Tails a growing log file and turns its lines into counts. waitForAll repeats waitForMore, which
 * calls readNew before and after a poll; readNew cuts new bytes into lines and hands each to
 * takeLine, which updates the counters. Reading starts at the beginning of the file, so lines
 * already there count too.
 */
#include "bench/arrivalWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "bench/burstLines.h"
#include "tests/support/waiting.h"

ArrivalWatch::ArrivalWatch(const std::string& logPath, int modules, long first, long perModule)
    : path(logPath),
      first(first),
      perModule(perModule),
      expected(static_cast<long>(modules) * perModule),
      seen(modules, std::vector<bool>(perModule, false)),
      highest(modules, first - 1) {
  watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const std::string dir = path.substr(0, path.rfind('/'));
  // The watch is on the directory because the file may not exist yet, so writes to its neighbours
  // end the poll too.
  if (watchFd >= 0) inotify_add_watch(watchFd, dir.c_str(), IN_MODIFY | IN_CREATE);
}

ArrivalWatch::~ArrivalWatch() {
  if (fd >= 0) close(fd);
  if (watchFd >= 0) close(watchFd);
}

bool ArrivalWatch::waitForMore(double timeoutSeconds) {
  const long before = received + foreign;
  readNew();
  if (received + foreign > before) return true;
  // With a negative watchFd poll ignores the entry and just sleeps out the timeout.
  pollfd wait{watchFd, POLLIN, 0};
  if (poll(&wait, 1, static_cast<int>(timeoutSeconds * 1000)) > 0) {
    char events[4096];
    // Drain the queue, or old events would make the next poll return at once.
    while (read(watchFd, events, sizeof events) > 0) {
    }
  }
  readNew();
  return received + foreign > before;
}

void ArrivalWatch::waitForAll(double idleSeconds) {
  double lastNews = testSupport::nowSeconds();
  while (!complete()) {
    if (waitForMore(0.2)) {
      lastNews = testSupport::nowSeconds();
    } else if (testSupport::nowSeconds() - lastNews > idleSeconds) {
      return;
    }
  }
}

void ArrivalWatch::readNew() {
  if (fd < 0) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // the daemon makes the file with its first record
  }
  char chunk[1 << 16];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    const double when = testSupport::nowSeconds();
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      takeLine(pending.data() + start, newline - start, when);
    }
    // What follows the last newline stays and is completed by the next chunk.
    pending.erase(0, start);
  }
}

void ArrivalWatch::takeLine(const char* line, size_t length, double when) {
  long sequence;
  int module;
  // The line is read where it lies: the newline behind it ends every number scan.
  if (!burst::readSequence(line, length, sequence, module)) {
    ++foreign;
    return;
  }
  if (module < 0) module = 0;
  if (module >= static_cast<int>(seen.size()) || sequence < first ||
      sequence >= first + perModule) {
    ++foreign;
    return;
  }
  ++received;
  if (firstArrival == 0) firstArrival = when;
  lastArrival = when;
  auto&& mark = seen[module][sequence - first];
  // A repeat returns before the order check, so it is never counted as out of order as well.
  if (mark) {
    ++duplicates;
    return;
  }
  mark = true;
  ++unique;
  // Arrivals 1, 3, 2 count one out of order: 2 comes when the highest is already 3.
  if (sequence < highest[module]) {
    ++outOfOrder;
  } else {
    highest[module] = sequence;
  }
}
