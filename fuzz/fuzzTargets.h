// The fuzz targets.  Each takes one input of any bytes, drives the code under test with it and
// stops the process (through FUZZ_REQUIRE or a sanitizer) when something that must hold does
// not.  The same functions serve the libFuzzer programs and the replay of the corpus and of the
// inputs that once failed, in the ordinary test run.  They always return 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// One log line (and whatever follows it) through TeskMessageSource::stringToMessage.
int logLine(const uint8_t* data, size_t size);
// Arbitrary bytes appended to a module's daily file, then the message poll until a good line
// written behind them comes out.
int sourcePoll(const uint8_t* data, size_t size);
// Text through the TimeStamp text constructor, then its text getters and a round trip.
int timeStampText(const uint8_t* data, size_t size);
// Bytes written into a named pipe in pieces of fuzzed sizes, read back by receiveMessages, and
// single records through addMessage.
int receiver(const uint8_t* data, size_t size);
// Searches, stripping, replacing and substrings of QelCString, against a plain std::string.
int stringOps(const uint8_t* data, size_t size);

}  // namespace fuzz
