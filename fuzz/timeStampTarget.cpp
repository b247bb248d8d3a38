// The TimeStamp text constructor on any text, then everything a caller does with the result.
//
// A text is either refused (status 1, one report through the error module whose detail is the
// whole text) or accepted (status 0): an accepted instant has text getters that fit their
// buffer and have their fixed shapes, and the text of getTimeStamp parses back to the same
// instant to the millisecond.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzzSupport.h"
#include "fuzz/fuzzTargets.h"
#include "support/error.h"
#include "time/TimeStamp.h"

namespace fuzz {
namespace {

int reports = 0;
void countReport(const char*) { ++reports; }

// 'd' a digit, anything else itself: "dddd-dd-dd" is a date.
bool hasShape(const char* text, const char* shape) {
  size_t n = std::strlen(shape);
  if (std::strlen(text) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

void requireTerminated(const TimeStamp& stamp, const char* text, const char* getter) {
  FUZZ_REQUIRE(text == stamp.textBuffer, std::string(getter) + " not in the stamp's buffer");
  FUZZ_REQUIRE(std::memchr(stamp.textBuffer, '\0', sizeof stamp.textBuffer) != nullptr,
               std::string(getter) + " overran the buffer");
}

void requireAccepted(const TimeStamp& stamp, const std::string& input) {
  FUZZ_REQUIRE(std::isfinite(stamp.mjd), "accepted '" + input + "' with a non-finite instant");
  const char* whole = stamp.getTimeStamp();
  requireTerminated(stamp, whole, "getTimeStamp");
  std::string wholeText = whole;
  requireTerminated(stamp, stamp.getDate(), "getDate");
  std::string date = stamp.textBuffer;
  requireTerminated(stamp, stamp.getNight(), "getNight");
  requireTerminated(stamp, stamp.getTime(), "getTime");
  std::string time = stamp.textBuffer;
  (void)stamp.asString("%d/%m/%Y %H:%M:%S");

  // Four-digit years have the fixed shapes; the year 0..999 writes fewer digits.
  if (stamp.year() < 1000 || stamp.year() > 9999) return;
  FUZZ_REQUIRE(hasShape(date.c_str(), "dddd-dd-dd"), "getDate gave '" + date + "'");
  FUZZ_REQUIRE(hasShape(time.c_str(), "dd:dd:dd.ddd"), "getTime gave '" + time + "'");
  FUZZ_REQUIRE(wholeText == date + "T" + time,
               "getTimeStamp '" + wholeText + "' is not date T time");
  TimeStamp back(wholeText.c_str());
  FUZZ_REQUIRE(back.status == 0, "'" + wholeText + "' from '" + input + "' does not parse back");
  FUZZ_REQUIRE(std::fabs(back.mjd - stamp.mjd) * 86400.0 < 0.0006,
               "'" + input + "' -> '" + wholeText + "' does not come back to the same instant");
}

}  // namespace

int timeStampText(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();  // the constructor takes a NUL-terminated text
  ErrorHandler previous = set_error_handler(countReport);
  reports = 0;
  clear_error();
  TimeStamp stamp(input.c_str());
  int reported = reports;
  std::string lastError = last_error();
  FUZZ_REQUIRE(stamp.status == 0 || stamp.status == 1, "status " + std::to_string(stamp.status));
  if (stamp.status == 1) {
    FUZZ_REQUIRE(reported == 1, "a refused text gave " + std::to_string(reported) + " reports");
    bool known = lastError.rfind("bad TimeStamp string: ", 0) == 0 ||
                 lastError.rfind("bad TimeStamp string format: ", 0) == 0;
    FUZZ_REQUIRE(known, "unknown report '" + lastError + "'");
    if (input.size() < 4000) {
      FUZZ_REQUIRE(lastError.size() >= input.size() &&
                       lastError.compare(lastError.size() - input.size(), input.size(), input) == 0,
                   "report '" + lastError + "' does not end in the whole text");
    }
  } else {
    FUZZ_REQUIRE(reported == 0, "an accepted text was reported: " + lastError);
    requireAccepted(stamp, input);
  }
  set_error_handler(previous);
  return 0;
}

}  // namespace fuzz
