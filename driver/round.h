// What one round of a polling loop did, for the caller that decides whether to wait before the
// next: a round that drained every source leaves nothing known to be waiting.  A plain value.
#pragma once

struct Round {
  bool drained = true;      // no source stopped at its visit's limit: wait before the next round
  bool sent = false;        // something was passed on (records sent, or raw lines printed)
  bool holding = false;     // forwarding: messages are held back until a daemon listens
  bool outputGone = false;  // printing: standard output cannot be written any more
};
