/*
 * Turns two signals into a flag that ordinary code polls.
 */
#include "reader/stopSignals.h"

#include <signal.h>
#include <string.h>

namespace {

volatile sig_atomic_t requested = 0;

void requestStop(int) { requested = 1; }

}  // namespace

bool stopRequested() { return requested != 0; }

void stopOnSignals() {
  struct sigaction action;
  // sa_flags stays 0, without SA_RESTART, so a signal also ends a waiting poll().
  memset(&action, 0, sizeof action);
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
