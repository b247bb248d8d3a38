// The fields of the state file's lines as text (see stateFormat.h): decimal numbers, the
// fixed-width offset, the content check's tail in hex, and escaped values.  Writing appends to
// a string; reading takes the field [begin, end) and refuses anything the writing cannot have
// produced, so that a damaged field is caught instead of turning into a wrong value.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "support/moduleStanding.h"

struct StateFields {
  static void appendNumber(std::string& out, uint64_t value);
  // Exactly StateFormat::OffsetWidth digits, leading zeros included.
  static void appendOffset(std::string& out, uint64_t value);
  // Exactly StateFormat::TailWidth characters: the tail's bytes in hex, then padding.
  static void appendTail(std::string& out, const ContentCheck& check);
  // The bytes with "\\" for a backslash and "\xHH" for every byte that is not printable ASCII
  // or is a blank; "-" for no bytes, which leaves "\x2d" for the value "-".
  static void appendEscaped(std::string& out, const char* bytes, size_t length);
  static void appendEscaped(std::string& out, const std::string& value) {
    appendEscaped(out, value.data(), value.size());
  }

  // Only plain decimal digits that fit: no sign, no blank, no empty field.
  static bool parseNumber(const char* begin, const char* end, uint64_t& value);
  // An offset a file can have: at most what int64_t holds.
  static bool parseOffset(const char* begin, const char* end, int64_t& offset);
  // Sets the check's tail and its length; the head is left as it is.
  static bool parseTail(const char* begin, const char* end, ContentCheck& check);
  // The reverse of appendEscaped.
  static bool unescape(const char* begin, const char* end, std::string& value);
};
