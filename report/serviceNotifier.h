// Tells the service manager how the program is doing, through its notification socket: ready
// once every source has been opened, a one-line status now and then, the watchdog's keep-alive
// from the polling loop itself (a stuck loop stops sending and is restarted), and the orderly
// stop.  The protocol is one datagram per message, "READY=1", "STATUS=<text>", "WATCHDOG=1" or
// "STOPPING=1" (several may share one datagram, a line each), sent to the AF_UNIX datagram
// socket that NOTIFY_SOCKET names: a path, or an abstract name written with a leading '@'.
//
// A report never waits: the socket does not block, and a message the manager's queue has no
// room for (or that finds no manager) is dropped and counted; a READY=1 dropped so goes out
// again with the next message that is sent.  The first drop is said once on standard error,
// the count at the stop.  Whether there is a manager to tell (NOTIFY_SOCKET) and its watchdog
// interval (WATCHDOG_USEC, WATCHDOG_PID) are read once, at construction; without a manager
// every method returns at once and costs no system call.  The rate-limited methods take nowMs
// on the monotonic clock and send only when due, so that a quiet round adds no system call.
// Owns its socket.
//
//   ServiceNotifier notifier;          // after the environment is final
//   notifier.ready();                  // every source opened
//   ... each round: notifier.watchdogIfDue(now); notifier.statusIfDue(text, now);
//   notifier.stopping();
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "support/oncePerInterval.h"

class ServiceNotifier {
 public:
  static constexpr int64_t StatusIntervalMs = 10 * 1000;  // at most one status in this time

  ServiceNotifier();
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // True when NOTIFY_SOCKET named a socket at construction (and a socket to send with was had).
  bool enabled() const { return fd >= 0; }
  // Milliseconds between two keep-alives: half the manager's watchdog interval; 0 when the
  // manager runs no watchdog for this process.
  int64_t watchdogIntervalMs() const { return watchdogMs; }

  // Each returns 1 when the message was sent, 0 when there was nothing to send (not enabled,
  // or not due) and a negative value when it was dropped (the errno value, negated: -EAGAIN
  // for a full queue).  None waits.
  int ready();
  int stopping();
  // WATCHDOG=1 when the manager watches and none went out in the last watchdogIntervalMs().
  int watchdogIfDue(int64_t nowMs);
  // STATUS=<text> when none went out in the last StatusIntervalMs.  text is one line.
  int statusIfDue(const char* text, int64_t nowMs);

  // The messages dropped so far: the manager's queue was full, or no manager listened.
  uint64_t dropped() const { return droppedCount; }

  // The status text: "3 modules followed, 1 missing, 1234 records sent", into text[0, size);
  // modules whose file is there but cannot be opened, and records sent as the syslog daemon
  // went away, are named only when there are any:
  // "2 modules followed, 1 missing, 1 unreadable, 1234 records sent, 12 unconfirmed".
  static void formatStatus(char* text, size_t size, int followed, int missing, int unreadable,
                           uint64_t recordsSent, uint64_t recordsUnconfirmed = 0);

 private:
  // Sends message, preceded by READY=1 while a READY=1 is owed.
  int send(const char* message);

  int fd = -1;  // the datagram socket messages leave by; -1: no manager to tell
  sockaddr_un address = {};
  socklen_t addressLength = 0;
  bool readyOwed = false;  // a READY=1 was dropped: it goes with the next message
  uint64_t droppedCount = 0;
  int64_t watchdogMs = 0;           // keep-alive interval; 0: no watchdog
  OncePerInterval watchdogGate{0};  // keep-alives; its interval is watchdogMs
  OncePerInterval statusGate{StatusIntervalMs};
};
