// Tells the service manager how the program is doing, through sd_notify(3): ready once every
// source has been opened, a one-line status now and then, the watchdog's keep-alive from the
// polling loop itself (a stuck loop stops sending and is restarted), and the orderly stop.
// Whether there is a manager to tell (NOTIFY_SOCKET) and its watchdog interval (WATCHDOG_USEC)
// are read once, at construction; without NOTIFY_SOCKET every method returns at once and
// costs no system call, and libsystemd is not even loaded (it is loaded at run time, once, by
// the first notifier that finds NOTIFY_SOCKET set).  The rate-limited methods take nowMs on the
// monotonic clock and send only when due, so that a quiet round adds no system call.  Owns nothing
// but its state.
//
//   ServiceNotifier notifier;          // after the environment is final
//   notifier.ready();                  // every source opened
//   ... each round: notifier.watchdogIfDue(now); notifier.statusIfDue(text, now);
//   notifier.stopping();
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/oncePerInterval.h"

class ServiceNotifier {
 public:
  static constexpr int64_t StatusIntervalMs = 10 * 1000;  // at most one status in this time

  ServiceNotifier();

  // True when NOTIFY_SOCKET was set at construction.
  bool enabled() const { return notifySocket; }
  // Milliseconds between two keep-alives: half the manager's watchdog interval; 0 when the
  // manager runs no watchdog for this process.
  int64_t watchdogIntervalMs() const { return watchdogMs; }

  // Each returns 1 when the message was sent, 0 when there was nothing to send (not enabled,
  // or not due) and a negative value when sd_notify failed (the errno value, negated).
  int ready();
  int stopping();
  // WATCHDOG=1 when the manager watches and none went out in the last watchdogIntervalMs().
  int watchdogIfDue(int64_t nowMs);
  // STATUS=<text> when none went out in the last StatusIntervalMs.  text is one line.
  int statusIfDue(const char* text, int64_t nowMs);

  // The status text: "3 modules followed, 1 missing, 1234 records sent", into text[0, size).
  static void formatStatus(char* text, size_t size, int followed, int missing,
                           uint64_t recordsSent);

 private:
  int send(const char* message);

  bool notifySocket = false;  // NOTIFY_SOCKET was set
  int64_t watchdogMs = 0;     // keep-alive interval; 0: no watchdog
  OncePerInterval watchdogGate{0};  // keep-alives; its interval is watchdogMs
  OncePerInterval statusGate{StatusIntervalMs};
};
