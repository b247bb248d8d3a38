// The dates that daily module files and their records carry.  A module's night runs from noon
// UTC to the next noon, and its file is named after the date the night starts on.
#pragma once

#include <time.h>

#include <string>

namespace testSupport {

// The night of an instant, 'YYYY-MM-DD': the UTC date twelve hours earlier.
//   2005-07-23 03:00 UTC -> "2005-07-22";  2005-07-22 12:00 UTC -> "2005-07-22"
std::string nightDate(time_t when = time(nullptr));

// The date a record shows, 'DD/MM/YYYY', for a line stamped 'HH:MM:SS' in the file of a night
// 'YYYY-MM-DD': a morning line was written on the day after the night's date.
//   ("2005-07-22", "03:00:00") -> "23/07/2005";  ("2005-07-22", "12:00:00") -> "22/07/2005"
std::string lineDate(const std::string& night, const std::string& time);

}  // namespace testSupport
