// The view of who went silent in its three forms:
//   a table, for a terminal (every name whole; times in UTC; AGO since the last record):
//     WORKSTATION  LABEL  LAST HEARD (UTC)     AGO    LAST HEARTBEAT (UTC)  RECORDS  ERRORS  STATE
//     wt2          ccd    2026-12-15 09:58:02  37m    2026-12-15 09:58:00         812       3
//     silent wt1          ccd    2026-12-15 10:35:16  5s     -                          1210 0  ok
//   JSON lines, for a script:
//     {"workstation":"wt2","label":"ccd","lastHeard":"2026-12-15T09:58:02Z",
//      "lastHeartbeat":"2026-12-15T09:58:00Z","quietSeconds":2222,"records":812,"errors":3,
//      "expected":true,"silent":true}
//   the Prometheus text format, for a node exporter's textfile collector: per workstation and
//   label its last record's and last Heartbeat's time (0: never) and whether it is silent, so
//   that a series stays while the row does and `time() - tmstest_last_heard_seconds > 600`
//   fires for a silent one.
// Pure writers; the rows and the output belong to the caller.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "records/outputBuffer.h"
#include "silence/silenceRows.h"

namespace silenceOutput {

void printTable(OutputBuffer& out, const std::vector<SilenceRow>& rows, int64_t now);
void printJson(OutputBuffer& out, const std::vector<SilenceRow>& rows, int64_t now);
std::string prometheusText(const std::vector<SilenceRow>& rows, const SilenceRules& rules);

// '45s', '12m', '3h05m', '2d03h': how long ago, as the table shows it.
std::string agoText(int64_t seconds);

}  // namespace silenceOutput
