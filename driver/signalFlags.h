// The signals the loops answer: SIGTERM and SIGINT ask for an orderly stop, SIGUSR1 for a
// status report, SIGHUP (as operators and rotation tools send it) for a look at every module's
// file at once followed by a status report.  No signal the program answers ends it without
// saving.  The handlers only set flags, which the loop reads between rounds; a second stop
// signal while the first is being answered ends the program at once.  The handlers are
// installed without SA_RESTART, so that a wait in progress returns early (EINTR) and the loop
// sees the flag at once.  Process-wide state: install once, from main.
#pragma once

namespace signalFlags {

void install();

// SIGTERM or SIGINT has come.
bool stopRequested();

// SIGHUP has come since the last call: true once per request.  Whoever takes it has every
// module's file looked at in the next round.
bool takeLookRequest();

// SIGUSR1 or SIGHUP has come since the last call: true once per request.  The status asked for
// by SIGHUP waits until its look has been taken, so that the lines show what the look found.
bool takeStatusRequest();

}  // namespace signalFlags
