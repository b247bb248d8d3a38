/*
 * Passes the program's state to the service manager through sd_notify, deciding once, at
 * construction, whether there is a socket to notify. The two gated sends take the time from their
 * caller and note it before sending, so a failed send also waits a full interval before the next
 * try.
 */
#include "driver/serviceNotifier.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-daemon.h>

ServiceNotifier::ServiceNotifier() {
  const char* socket = getenv("NOTIFY_SOCKET");
  notifySocket = socket != nullptr && socket[0] != '\0';
  uint64_t usec = 0;
  // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID, if set, names this process.
  if (notifySocket && sd_watchdog_enabled(0, &usec) > 0) {
    // Half the manager's timeout, in milliseconds: 30000000 microseconds give 15000. A timeout
    // under 2000 would give 0, which means no watchdog, hence the minimum of 1.
    watchdogMs = int64_t(usec / 2000);
    if (watchdogMs == 0) watchdogMs = 1;
  }
}

int ServiceNotifier::send(const char* message) {
  // The first argument 0 leaves NOTIFY_SOCKET in the environment, which later sends need.
  int result = sd_notify(0, message);
  // 0 from sd_notify means no socket to send to: the environment changed under us.
  return result < 0 ? result : (result > 0 ? 1 : 0);
}

int ServiceNotifier::ready() { return notifySocket ? send("READY=1") : 0; }

int ServiceNotifier::stopping() { return notifySocket ? send("STOPPING=1") : 0; }

int ServiceNotifier::watchdogIfDue(int64_t nowMs) {
  if (watchdogMs == 0) return 0;
  if (watchdogSent && nowMs - lastWatchdogMs < watchdogMs) return 0;
  watchdogSent = true;
  lastWatchdogMs = nowMs;
  return send("WATCHDOG=1");
}

int ServiceNotifier::statusIfDue(const char* text, int64_t nowMs) {
  if (!notifySocket) return 0;
  if (statusSent && nowMs - lastStatusMs < StatusIntervalMs) return 0;
  statusSent = true;
  lastStatusMs = nowMs;
  char message[512];
  // Text beyond 504 bytes is cut: "STATUS=" takes 7 of the 512 and the terminating null 1.
  snprintf(message, sizeof message, "STATUS=%s", text);
  // One line: the manager shows the status as such.
  for (char* c = message; *c != '\0'; c++)
    if (*c == '\n' || *c == '\r') *c = ' ';
  return send(message);
}

void ServiceNotifier::formatStatus(char* text, size_t size, int followed, int missing,
                                   uint64_t recordsSent) {
  snprintf(text, size, "%d module%s followed, %d missing, %" PRIu64 " record%s sent", followed,
           followed == 1 ? "" : "s", missing, recordsSent, recordsSent == 1 ? "" : "s");
}
