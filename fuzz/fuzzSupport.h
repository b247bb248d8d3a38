// What every fuzz target shares: a check that stops the run with a readable reason (it works in
// release builds, unlike assert), a reader that turns the fuzzer's bytes into the arguments of
// the operation under test, and the limits every rebuilt message must keep.  The reader does not
// copy the input: the spans it hands out point into the caller's bytes and live as long as they.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QELMessage;

namespace fuzz {

// Names the input being run, for the report of a failed check (the fuzzer reports its own).
void setInputName(const std::string& name);
[[noreturn]] void fail(const char* file, int line, const char* condition, const std::string& why);

#define FUZZ_REQUIRE(condition, why)                                   \
  do {                                                                 \
    if (!(condition)) fuzz::fail(__FILE__, __LINE__, #condition, why); \
  } while (0)

// Takes values from the front of the input; once it is used up every value is 0 or empty, so a
// target never reads past the end of what the fuzzer gave it.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  bool empty() const { return position >= size; }
  size_t remaining() const { return empty() ? 0 : size - position; }
  uint8_t byte();
  uint32_t word();
  // A position or count for a string of the given length: mostly near that length (where the
  // edge cases are), sometimes any 32-bit value, QEL_NPOS among them.
  uint32_t positionNear(uint32_t length);
  // A text of at most maxLength bytes, NULs included: its length is taken from one byte.
  std::string text(size_t maxLength);
  // Everything not taken yet.
  std::string rest();

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// A message rebuilt from outside text: a priority inside the table, each text within its
// maximum (the default texts, which the setters do not cut, excepted by the caller), and a
// valid time stamp.  checkDefaults says whether workstation, component and label must hold the
// class-wide defaults (messages parsed from log lines) or the setters' limits (records).
void requireMessageWithinLimits(const QELMessage& message, bool checkDefaults);

// Writes every field through the formatted line, as the sender would, so that the time stamp's
// breakdown runs on whatever instant the input produced.
void requireFormattable(const QELMessage& message);

// A byte string as a quoted text for a report, every byte that is not plain ASCII (and the
// backslash) written as \xNN: "a\nb" -> 'a\x0ab'.
std::string printable(const std::string& s);

// Makes standard output and the error module quiet: the code under test reports bad input
// there, once per input, and the fuzzer's own report goes to standard error.
void silenceReports();

}  // namespace fuzz
