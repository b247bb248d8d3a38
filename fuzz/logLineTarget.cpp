// One log line, and whatever text follows it, through the line parser and the message made of
// it (LineMessages::ofLine, as stringToMessage uses it).  The message must be exactly what the
// line format defines (fields, cut text, instant on the file's night), or none when the line is
// not a log line; nothing behind the first newline may count.  The message is
// given back, as the forwarding loop does, so that the next input is parsed into it: a recycled
// message is held to the same reference as a new one.
#include <cstring>
#include <string>

#include "fuzz/fuzzTargets.h"
#include "fuzz/logLineReference.h"
#include "messages/messageRecycler.h"
#include "sources/lineMessages.h"

namespace fuzz {

int logLine(const uint8_t* data, size_t size) {
  static const TimeStamp night(22, 7, 2005);
  const double midnight = 53573.0;  // 2005-07-22
  std::string input(reinterpret_cast<const char*>(data), size);
  const char* text = input.c_str();  // a C text: it ends at the first NUL
  const char* end = text + strcspn(text, "\n");
  QELMessage* message = LineMessages::ofLine(text, end, night);
  requireLineResult(input.substr(0, input.find('\n')), message, midnight);
  MessageRecycler::forThisThread().giveBack(message);
  return 0;
}

}  // namespace fuzz
