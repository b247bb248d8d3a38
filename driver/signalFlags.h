// The signals the loops answer: SIGTERM and SIGINT ask for an orderly stop, SIGUSR1 for a
// status report.  The handlers only set flags, which the loop reads between rounds; a second
// stop signal while the first is being answered ends the program at once.  The handlers are
// installed without SA_RESTART, so that a wait in progress returns early (EINTR) and the loop
// sees the flag at once.  Process-wide state: install once, from main.
#pragma once

namespace signalFlags {

void install();

// SIGTERM or SIGINT has come.
bool stopRequested();

// SIGUSR1 has come since the last call: true once per request.
bool takeStatusRequest();

}  // namespace signalFlags
