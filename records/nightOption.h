// The night of --night, read from its text; what a night is, is time/night.h's.  Pure
// functions; nothing is kept.
#pragma once

#include <stdint.h>

// Reads DATE ('2026-12-15'), 'yesterday' (the night that began yesterday at noon), 'today'
// (the one that begins or began today at noon) or 'last' (the one under way now, which began at
// the latest noon); now is the instant the named days count from.  Sets since and until to the
// night's first and last second, and returns true; false for any other text.
bool parseNight(const char* text, int64_t now, int64_t& since, int64_t& until);
