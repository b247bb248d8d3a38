#include "report/serviceNotifier.h"

#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-daemon.h>

#include "support/reporter.h"

namespace {

// libsystemd, with what it brings along (compression and crypto libraries), takes about a
// megabyte of the program's memory once mapped, more than the rest of the program: it is loaded
// only when a service manager listens.  Process-wide, loaded once, never unloaded.
struct Libsystemd {
  decltype(&sd_notify) notify = nullptr;
  decltype(&sd_watchdog_enabled) watchdogEnabled = nullptr;
};

const Libsystemd* libsystemd() {
  static Libsystemd loaded;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
      loaded.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
      loaded.watchdogEnabled =
          reinterpret_cast<decltype(&sd_watchdog_enabled)>(dlsym(library, "sd_watchdog_enabled"));
    }
    if (loaded.notify == nullptr || loaded.watchdogEnabled == nullptr) {
      reporter().line(Reporter::Err,
                      "tmsTest: warning: NOTIFY_SOCKET is set but libsystemd.so.0 cannot be "
                      "loaded; the service manager is not told how the program does");
    }
  }
  return loaded.notify != nullptr && loaded.watchdogEnabled != nullptr ? &loaded : nullptr;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socket = getenv("NOTIFY_SOCKET");
  notifySocket = socket != nullptr && socket[0] != '\0' && libsystemd() != nullptr;
  uint64_t usec = 0;
  // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID, if set, names this process.
  if (notifySocket && libsystemd()->watchdogEnabled(0, &usec) > 0) {
    watchdogMs = int64_t(usec / 2000);
    if (watchdogMs == 0) watchdogMs = 1;
    watchdogGate.setInterval(watchdogMs);
  }
}

int ServiceNotifier::send(const char* message) {
  int result = libsystemd()->notify(0, message);
  // 0 from sd_notify means no socket to send to: the environment changed under us.
  return result < 0 ? result : (result > 0 ? 1 : 0);
}

int ServiceNotifier::ready() { return notifySocket ? send("READY=1") : 0; }

int ServiceNotifier::stopping() { return notifySocket ? send("STOPPING=1") : 0; }

int ServiceNotifier::watchdogIfDue(int64_t nowMs) {
  if (watchdogMs == 0) return 0;
  if (!watchdogGate.takeIfDue(nowMs)) return 0;
  return send("WATCHDOG=1");
}

int ServiceNotifier::statusIfDue(const char* text, int64_t nowMs) {
  if (!notifySocket) return 0;
  if (!statusGate.takeIfDue(nowMs)) return 0;
  char message[512];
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
