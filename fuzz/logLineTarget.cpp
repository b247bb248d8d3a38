// One log line, and whatever text follows it, through TeskMessageSource::stringToMessage.  The
// message must be exactly what the line format defines (fields, cut text, instant on the
// file's night), or none when the line is not a log line; nothing behind the first newline
// may count.  The message is given back, as the forwarding loop does, so that the next input is
// parsed into it: a recycled message is held to the same reference as a new one.
#include <string>

#include "fuzz/fuzzTargets.h"
#include "fuzz/logLineReference.h"
#include "messages/messageRecycler.h"
#include "sources/teskMsgSrc.h"

namespace fuzz {

int logLine(const uint8_t* data, size_t size) {
  static ScratchModule& module = ScratchModule::instance();
  static TeskMessageSource* source = [] {
    module.rewrite("00:00:00.000 [Info] the file's first line\n");
    return new TeskMessageSource(module.basePath(), module.now());
  }();
  std::string input(reinterpret_cast<const char*>(data), size);
  QELMessage* message = source->stringToMessage(input.c_str());
  requireLineResult(input.substr(0, input.find('\n')), message, module.midnight());
  MessageRecycler::forThisThread().giveBack(message);
  return 0;
}

}  // namespace fuzz
