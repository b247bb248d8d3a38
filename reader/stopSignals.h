// The request to stop tmsRecords: an interrupt or a termination sets it, and the follow loop
// and the output look at it, so that the counts are still printed (and a pager waited for)
// after one.  The flag is the process's own; the handler only sets it.
#pragma once

// True once SIGINT or SIGTERM came after stopOnSignals().
bool stopRequested();
// From now on SIGINT and SIGTERM ask the run to stop instead of ending the process.
void stopOnSignals();
