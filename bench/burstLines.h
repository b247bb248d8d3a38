// The log lines the benchmarks and the whole-process harness feed to the forwarders: lines of a
// module's daily file as a busy module writes them, each carrying its sequence number (and, when
// several modules write, the module's number) so that the receiving side can tell lost,
// duplicated and reordered records apart.  Plain functions returning values the caller owns.
//
//   burstLine(7)      -> "08:00:00.007 [Info] message number 000007 some text here\n"
//   burstLine(7, 17)  -> "08:00:00.007 [Info] module 017 message number 000007 some text here\n"
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace burst {

// The time of day walks on a millisecond per line from 08:00, wrapping within the day.
inline std::string burstLine(long sequence, int module = -1) {
  const long ms = (8L * 3600 * 1000 + sequence) % (24L * 3600 * 1000);
  char moduleText[24] = "";
  if (module >= 0) std::snprintf(moduleText, sizeof moduleText, "module %03d ", module);
  char line[128];
  std::snprintf(line, sizeof line,
                "%02ld:%02ld:%02ld.%03ld [Info] %smessage number %06ld some text here\n",
                ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, moduleText, sequence);
  return line;
}

// Lines first .. first + count - 1, one after the other.
inline std::string burstLines(long first, long count, int module = -1) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 72);
  for (long i = first; i < first + count; ++i) text += burstLine(i, module);
  return text;
}

// What a record that carries a burst line tells about it: its sequence number and module (-1
// when the line named none).  False when the text holds no sequence number.  The text need not
// be terminated, but a byte that is no digit (its newline, say) must follow it.
inline bool readSequence(const char* text, size_t length, long& sequence, int& module) {
  static const char Number[] = "message number ";
  static const char Module[] = "module ";
  const char* end = text + length;
  const char* at = static_cast<const char*>(memmem(text, length, Number, sizeof Number - 1));
  if (at == nullptr) return false;
  const char* digits = at + sizeof Number - 1;
  if (digits >= end) return false;
  sequence = std::strtol(digits, nullptr, 10);
  module = -1;
  const char* tag = static_cast<const char*>(memmem(text, at - text, Module, sizeof Module - 1));
  if (tag != nullptr) module = static_cast<int>(std::strtol(tag + sizeof Module - 1, nullptr, 10));
  return true;
}

}  // namespace burst
