// What /proc tells about a process that a test or benchmark started: the CPU time it has used,
// whether it has ended, and whether it is blocked waiting for time to pass or for an event.
// Nothing here acts on the process.
#pragma once

#include <sys/types.h>

namespace testSupport {

// The CPU time the process (all its threads) has used so far, in seconds; -1 when it cannot be
// read.
double processCpuSeconds(pid_t pid);

// True when no such process exists, or it has ended and waits to be reaped by its parent (a
// daemon that a shell started and a test stopped stays such a zombie).
bool processGone(pid_t pid);

// True when the process is blocked in a call that only waits: a sleep (nanosleep,
// clock_nanosleep, pause, or the restart of an interrupted sleep), a wait for descriptors (poll,
// ppoll, select, pselect6, epoll_wait, epoll_pwait) or a read on a descriptor that delivers
// events rather than data (inotify, timerfd, eventfd, signalfd).  For a process stopped by
// SIGSTOP it tells the call it was stopped in.  A read of a file, a pipe or a socket, a send,
// and running code all count as work.
bool blockedWaiting(pid_t pid);

}  // namespace testSupport
