#include "driver/signalFlags.h"

#include <signal.h>
#include <string.h>

namespace {

volatile sig_atomic_t stopSignal = 0;    // the stop signal that came, or 0
volatile sig_atomic_t statusWanted = 0;  // a SIGUSR1 or SIGHUP not yet answered
volatile sig_atomic_t lookWanted = 0;    // a SIGHUP whose look at the files is not yet taken

void onStop(int signal) {
  if (stopSignal != 0) {
    // Asked twice: the default action, now.  Both calls are safe in a handler.
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  stopSignal = signal;
}

void onStatus(int) { statusWanted = 1; }

void onHangup(int) {
  lookWanted = 1;
  statusWanted = 1;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait returns with EINTR
  sigaction(signal, &action, nullptr);
}

}  // namespace

namespace signalFlags {

void install() {
  handle(SIGTERM, onStop);
  handle(SIGINT, onStop);
  handle(SIGUSR1, onStatus);
  handle(SIGHUP, onHangup);
}

bool stopRequested() { return stopSignal != 0; }

bool takeLookRequest() {
  if (lookWanted == 0) return false;
  lookWanted = 0;
  return true;
}

bool takeStatusRequest() {
  if (statusWanted == 0 || lookWanted != 0) return false;
  statusWanted = 0;
  return true;
}

}  // namespace signalFlags
