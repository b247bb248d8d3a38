// A module's base path as given on the command line, e.g. '/logs/ccd', and what is made of it:
// the directory its daily files are in, the module's name, the night of an instant, the daily
// file of a night ('/logs/ccd.2005-07-22') and the night of such a file.  Pure functions; the texts
// returned are the caller's.
#pragma once

#include <string>

#include "qelStd/qelStdLib/QelCString.h"
#include "time/TimeStamp.h"

namespace modulePath {

// 'logs/ccd' -> 'logs', 'ccd' -> '.', '/ccd' -> '/'.
std::string directory(const char* basePath);

// The last component: 'logs/ccd' -> 'ccd', 'ccd' -> 'ccd', 'logs/' -> '' (a pointer into
// basePath).
const char* name(const char* basePath);

// The night of an instant (now), as a stamp of its date (see time/night.h) at the time of day
// twelve hours before now.
TimeStamp nightOf(const TimeStamp& now);

// The night of a night stamp as a day number: later nights have larger numbers.
long nightNumber(const TimeStamp& night);

// The file of the night whose date night holds: '/logs/ccd' at 2005-07-22 ->
// '/logs/ccd.2005-07-22'.
QelCString dailyFile(const char* basePath, const TimeStamp& night);

// The night of file when it is '<basePath>.YYYY-MM-DD' (a real date), as noon of that date:
// the middle of the night's first day.
bool nightOfDailyFile(const char* basePath, const char* file, TimeStamp& night);

}  // namespace modulePath
