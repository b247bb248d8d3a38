#include "tests/support/nightDate.h"

namespace testSupport {

std::string nightDate(time_t when) {
  const time_t earlier = when - 12 * 3600;
  struct tm broken;
  gmtime_r(&earlier, &broken);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &broken);
  return text;
}

std::string lineDate(const std::string& night, const std::string& time) {
  struct tm broken = {};
  broken.tm_year = std::stoi(night.substr(0, 4)) - 1900;
  broken.tm_mon = std::stoi(night.substr(5, 2)) - 1;
  broken.tm_mday = std::stoi(night.substr(8, 2)) + (std::stoi(time.substr(0, 2)) < 12 ? 1 : 0);
  const time_t day = timegm(&broken);
  gmtime_r(&day, &broken);
  char text[16];
  strftime(text, sizeof text, "%d/%m/%Y", &broken);
  return text;
}

}  // namespace testSupport
