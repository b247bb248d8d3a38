/*
 * Turns raw fuzz input into arguments and checks what the code under test makes of them. A target
 * takes values from the front of the input through ByteReader, whose position moves past what was
 * taken, and hands rebuilt messages to the two require functions. A check that does not hold ends
 * in fail, which prints the reason and aborts the process. The input name and the report handlers
 * are process-wide state.
 */
#include "fuzz/fuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelStdLib.h"
#include "support/error.h"

namespace fuzz {

// While this is empty, fail leaves out its "input" line.
static std::string inputName;

void setInputName(const std::string& name) { inputName = name; }

void fail(const char* file, int line, const char* condition, const std::string& why) {
  if (!inputName.empty()) std::fprintf(stderr, "input %s\n", inputName.c_str());
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n  %s\n", file, line, condition, why.c_str());
  // abort need not write out buffered text, so the report is flushed first.
  std::fflush(stderr);
  std::abort();
}

std::string printable(const std::string& s) {
  std::string out;
  // Taken as unsigned char, a byte such as 0xe9 prints as e9; a negative char would be widened to
  // ffffffe9.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return "'" + out + "'";
}

uint8_t ByteReader::byte() { return empty() ? 0 : data[position++]; }

// The first byte is the highest: with only 01 02 left the result is 0x01020000, as used-up input
// supplies zeros.
uint32_t ByteReader::word() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
  return value;
}

// One byte picks the kind of value. For length 5, 0x00 to 0xEF give 0 to 7 (modulo 8), 0xF0 to
// 0xF7 give QEL_NPOS down to QEL_NPOS - 7, and the rest take four more bytes. Used-up input gives
// 0.
uint32_t ByteReader::positionNear(uint32_t length) {
  uint8_t choice = byte();
  if (choice < 0xF0) return choice % (length + 3u);  // 0 .. length + 2
  if (choice < 0xF8) return QEL_NPOS - (choice & 7u);
  return word();
}

// The length byte is taken before remaining() is asked, so it is not counted as text. With
// maxLength 10, a length byte of 200 and 4 bytes left, the text has 4 bytes.
std::string ByteReader::text(size_t maxLength) {
  size_t length = byte();
  if (length > maxLength) length = maxLength;
  if (length > remaining()) length = remaining();
  std::string out(reinterpret_cast<const char*>(data + position), length);
  position += length;
  return out;
}

std::string ByteReader::rest() {
  size_t length = remaining();
  std::string out(reinterpret_cast<const char*>(data + position), length);
  position += length;
  return out;
}

// Searches the whole std::string, so a NUL inside it is found too, which a C string search would
// miss.
static bool holdsByte(const QelCString& s, char byte) {
  return s.asSTLString().find(byte) != std::string::npos;
}

void requireMessageWithinLimits(const QELMessage& m, bool checkDefaults) {
  int priority = QELMessage::priorityToInt(m.priority);
  FUZZ_REQUIRE(priority >= 0 && priority <= 9, "priority " + std::to_string(priority));
  FUZZ_REQUIRE(m.message.length() <= unsigned(QELMessage::MaxMessageLength),
               "text of " + std::to_string(m.message.length()) + " characters");
  FUZZ_REQUIRE(!holdsByte(m.message, '\n'),
               "a newline inside the text: " + m.message.asSTLString());
  FUZZ_REQUIRE(!holdsByte(m.message, '\0'), "a NUL inside the text");
  // Must come before the status check, which dereferences the pointer.
  FUZZ_REQUIRE(m.timeStamp != nullptr, "no time stamp");
  FUZZ_REQUIRE(m.timeStamp->status == 0,
               "time stamp status " + std::to_string(m.timeStamp->status));
  if (checkDefaults) {
    FUZZ_REQUIRE(m.workstation == QELMessage::defaultWorkstation, "workstation not the default");
    FUZZ_REQUIRE(m.component == QELMessage::defaultComponent, "component not the default");
    FUZZ_REQUIRE(m.label == QELMessage::defaultLabel, "label not the default");
    return;
  }
  FUZZ_REQUIRE(m.workstation.length() <= unsigned(QELMessage::MaxWorkStationLength),
               "workstation " + m.workstation.asSTLString());
  FUZZ_REQUIRE(m.component.length() <= unsigned(QELMessage::MaxComponentLength),
               "component " + m.component.asSTLString());
  FUZZ_REQUIRE(m.label.length() <= unsigned(QELMessage::MaxLabelLength),
               "label " + m.label.asSTLString());
  for (const QelCString* field : {&m.workstation, &m.component, &m.label}) {
    FUZZ_REQUIRE(!holdsByte(*field, '\n') && !holdsByte(*field, '\0'),
                 "a newline or NUL inside a field");
  }
}

void requireFormattable(const QELMessage& m) {
  // '22/07/2005 12:34:56 Warning wt1 lab comp cleaning up': whatever the date, the fields after
  // it are written as they are held.
  std::string tail = std::string(" ") + QELMessage::priorityToString(m.priority) + " " +
                     m.workstation.asSTLString() + " " + m.label.asSTLString() + " " +
                     m.component.asSTLString() + " " + m.message.asSTLString();
  QelCString line = m.formatMessage(' ');
  const std::string& text = line.asSTLString();
  // The size must be strictly greater: a line equal to the tail would have no date in front.
  FUZZ_REQUIRE(
      text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
      "formatted line '" + text + "' does not end in '" + tail + "'");
  const char* stamp = m.timeStamp->getTimeStamp();
  // The pointer is compared first, because the search below is bounded by the size of textBuffer
  // and would mean nothing for text held elsewhere.
  FUZZ_REQUIRE(stamp == m.timeStamp->textBuffer, "getTimeStamp not in the stamp's buffer");
  FUZZ_REQUIRE(std::memchr(stamp, '\0', sizeof m.timeStamp->textBuffer) != nullptr,
               "getTimeStamp text not terminated inside its buffer");
}

static void quiet(const char*) {}

// fail writes to standard error itself, so its report still appears with both handlers silenced.
// If /dev/null cannot be opened, that is reported and the run goes on.
void silenceReports() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("/dev/null");
  set_error_handler(quiet);
  set_log_message_handler(quiet);
}

}  // namespace fuzz
