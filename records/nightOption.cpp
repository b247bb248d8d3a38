/*
 * Turns the text into an instant of the wanted day, from which Night gives both ends; since and
 * until are written only on success.
 */
#include "records/nightOption.h"

#include <string.h>

#include "records/utcTime.h"
#include "time/night.h"

namespace {

// 'YYYY-MM-DD' alone, or a day word: what parseArgument reads as a day's 00:00.
bool isDateText(const char* text) {
  if (strcmp(text, "yesterday") == 0 || strcmp(text, "today") == 0) return true;
  // The length is tested first so that the fixed positions exist. Only the shape counts here:
  // 2026-13-45 passes and is left to parseArgument.
  if (strlen(text) != 10 || text[4] != '-' || text[7] != '-') return false;
  for (int i = 0; i < 10; ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

bool parseNight(const char* text, int64_t now, int64_t& since, int64_t& until) {
  int64_t day;
  if (strcmp(text, "last") == 0) {
    day = Night::dateOf(now);
  } else if (!isDateText(text) || utcTime::parseArgument(text, now, day) != utcTime::Read) {
    return false;
  }
  since = Night::firstSecond(day);
  until = Night::lastSecond(day);
  return true;
}
