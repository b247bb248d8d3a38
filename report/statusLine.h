// The status lines printed on demand (SIGUSR1): one line per module and one line of totals,
// each "status: " and then key=value fields.  Values are written bare when they are plain,
// and double-quoted with C-style escapes otherwise, so that every line stays one line and
// splits on blanks:
//
//   status: module=motor state=followed file=/logs/motor.2026-12-14 position=4096 size=5000
//     lines=61 records=60 unconfirmed=0 dropped=1 cut=0 opens=1
//     last_record=2026-12-15T09:38:20Z                                       (one line)
//   status: module="cold store" state=missing file=- position=- size=- lines=0 ... last_record=-
//   status: modules=3 missing=1 unreadable=1 lines=61 records=60 unconfirmed=0 dropped=1 cut=0
//     opens=1 last_record=2026-12-15T09:38:20Z uptime=3600                  (one line)
//
// records counts the records sent while the syslog daemon listened before and after them;
// unconfirmed those sent as it went away, which may be lost.
//
// A module's state is "followed" (a file is open), "missing" (no file of the night yet) or
// "unreadable" (its file is there but cannot be opened: why was said on standard error).  "-"
// stands for what is not there: no file open (a daily file name never is "-"), no record yet.
// The functions append to the caller's string, which may be reused from call to call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "report/moduleSnapshot.h"

// Appends value[0, length) as one status value.  Bare when it is non-empty, valid UTF-8 and
// holds no blank, '"', '\\' or control character; otherwise between double quotes, with '"'
// and '\\' preceded by '\\', tab, newline and carriage return as \t \n \r, and every other
// control byte, every byte of a C1 control or line/paragraph separator (U+0080-U+009F,
// U+2028, U+2029) and every byte that is not part of valid UTF-8 as \xHH (always two hex
// digits).  Undoing the escapes gives back exactly the bytes given:
//   abc -> abc    a b -> "a b"    say "hi" -> "say \"hi\""    a<LF>b<0xff> -> "a\nb\xff"
void appendStatusValue(std::string& line, const char* value, size_t length);
void appendStatusValue(std::string& line, const char* value);

// Appends one module's line, ended with '\n'.
void appendModuleStatus(std::string& out, const ModuleSnapshot& module);

// Appends the totals line, ended with '\n'; uptimeSeconds: seconds since the program started.
void appendTotalsStatus(std::string& out, const ModuleTotals& totals, int64_t uptimeSeconds);

// Appends the whole report: each module's line in order, then the totals line.
void appendStatusReport(std::string& out, const std::vector<ModuleSnapshot>& modules,
                        int64_t uptimeSeconds);
