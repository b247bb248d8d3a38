/*
 * Turns the lines of a state file into standings, the first line choosing the grammar for the
 * rest. take() needs the lines in file order: the header sets the version, a version 1 line makes
 * a whole entry, and a version 2 file line joins the entry that the last good module line pushed.
 * Each line is parsed into locals and stored only after its checks pass, so a bad one leaves no
 * half-filled entry.
 */
#include "state/stateParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "state/stateFields.h"
#include "state/stateFormat.h"

namespace {

// Points into the caller's line, end exclusive, so it is valid only while that line is.
struct Field {
  const char* begin;
  const char* end;
};

// Splits [begin, end) at single blanks into exactly count fields.
bool splitFields(const char* begin, const char* end, Field* fields, int count) {
  for (int i = 0; i < count; ++i) {
    const char* blank = static_cast<const char*>(std::memchr(begin, ' ', end - begin));
    // The last field runs to the end and must hold no blank: with count 2, "- a" splits into "-"
    // and "a", while "- a b" is refused. Two blanks in a row give an empty field, which is left to
    // the field's own parser.
    const char* fieldEnd = i + 1 < count ? blank : end;
    if (i + 1 < count && blank == nullptr) return false;
    if (i + 1 == count && blank != nullptr) return false;
    fields[i] = {begin, fieldEnd};
    begin = fieldEnd + 1;
  }
  return true;
}

bool startsWith(const char* begin, const char* end, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return size_t(end - begin) >= length && std::memcmp(begin, prefix, length) == 0;
}

}  // namespace

bool StateParser::take(const char* begin, const char* end, bool tooLong) {
  ++lineNumber_;
  if (lineNumber_ == 1) {
    const std::string first(begin, end);
    version_ = tooLong                          ? 0
               : first == StateFormat::Header   ? 2
               : first == StateFormat::HeaderV1 ? 1
                                                : 0;
    // A cut line is not taken for a later version, since only its start was seen.
    laterVersion_ = version_ == 0 && !tooLong && startsWith(begin, end, StateFormat::HeaderPrefix);
    return version_ != 0;
  }
  // An empty line passes here too. Padding is accepted even after the end line and stays out of
  // entryLines_, as the writer leaves it out of its count.
  if (!tooLong && version_ == 2 && std::all_of(begin, end, [](char c) { return c == ' '; })) {
    return true;  // padding
  }
  if (ended_) {
    badLine();
    return true;
  }
  const size_t endLength = sizeof StateFormat::EndPrefix - 1;
  // At least one character must follow the prefix. An end line whose number does not parse falls
  // through and counts as a bad entry line.
  if (!tooLong && size_t(end - begin) > endLength &&
      std::memcmp(begin, StateFormat::EndPrefix, endLength) == 0 &&
      StateFields::parseNumber(begin + endLength, end, announced_)) {
    ended_ = true;
    return true;
  }
  // Counted before parsing, so a damaged line still counts towards the announced total and only a
  // lost or added one makes countAgrees() false.
  ++entryLines_;
  const bool good = !tooLong && (version_ == 1 ? entryV1(begin, end) : lineV2(begin, end));
  if (!good) badLine();
  return true;
}

bool StateParser::entryV1(const char* begin, const char* end) {
  Field fields[5];
  if (!splitFields(begin, end, fields, 5)) return false;
  ModuleStanding standing;
  KeptFile file;
  if (!StateFields::parseNumber(fields[0].begin, fields[0].end, file.position.file.device) ||
      !StateFields::parseNumber(fields[1].begin, fields[1].end, file.position.file.inode) ||
      !StateFields::parseOffset(fields[2].begin, fields[2].end, file.position.offset) ||
      !StateFields::unescape(fields[3].begin, fields[3].end, standing.module) ||
      !StateFields::unescape(fields[4].begin, fields[4].end, file.path)) {
    return false;
  }
  // Inserted after the other fields have parsed, so a bad line does not reserve the name and a
  // later good one can still use it.
  if (!modules_.insert(standing.module).second) return false;  // a second entry for it
  standing.files.push_back(std::move(file));
  entries_.push_back(std::move(standing));
  return true;
}

bool StateParser::lineV2(const char* begin, const char* end) {
  if (startsWith(begin, end, StateFormat::ModulePrefix)) {
    // A refused module line clears inModule_, so the file lines under it are refused as well
    // instead of joining the previous module's entry.
    inModule_ = moduleLine(begin + sizeof StateFormat::ModulePrefix - 1, end);
    return inModule_;
  }
  // A file line belongs to the good module line before it.
  return startsWith(begin, end, StateFormat::FilePrefix) && inModule_ &&
         fileLine(begin + sizeof StateFormat::FilePrefix - 1, end, entries_.back());
}

bool StateParser::moduleLine(const char* begin, const char* end) {
  Field fields[2];
  if (!splitFields(begin, end, fields, 2)) return false;
  ModuleStanding standing;
  if (!(fields[0].end - fields[0].begin == 1 && *fields[0].begin == '-')) {
    uint64_t night = 0;
    // A larger number would not fit the long it is stored in. A "-" skips this and leaves
    // waitingNight at its default.
    if (!StateFields::parseNumber(fields[0].begin, fields[0].end, night) ||
        night > uint64_t(LONG_MAX)) {
      return false;
    }
    standing.waitingNight = long(night);
  }
  if (!StateFields::unescape(fields[1].begin, fields[1].end, standing.module)) return false;
  if (!modules_.insert(standing.module).second) return false;  // a second entry for it
  entries_.push_back(std::move(standing));
  return true;
}

bool StateParser::fileLine(const char* begin, const char* end, ModuleStanding& standing) {
  Field fields[6];
  if (!splitFields(begin, end, fields, 6)) return false;
  KeptFile file;
  std::string head;
  // The width is checked because updates in place overwrite this field where it stands, without
  // moving what follows.
  if (fields[0].end - fields[0].begin != StateFormat::OffsetWidth ||
      !StateFields::parseOffset(fields[0].begin, fields[0].end, file.position.offset) ||
      !StateFields::parseTail(fields[1].begin, fields[1].end, file.check) ||
      !StateFields::parseNumber(fields[2].begin, fields[2].end, file.position.file.device) ||
      !StateFields::parseNumber(fields[3].begin, fields[3].end, file.position.file.inode) ||
      !StateFields::unescape(fields[4].begin, fields[4].end, head) ||
      head.size() > size_t(ContentCheck::HeadBytes) ||
      !StateFields::unescape(fields[5].begin, fields[5].end, file.path) ||
      file.check.tailLength > file.position.offset) {
    return false;
  }
  std::memcpy(file.check.head, head.data(), head.size());
  file.check.headLength = uint8_t(head.size());
  standing.files.push_back(std::move(file));
  return true;
}

void StateParser::badLine() {
  if (badLines_++ == 0) firstBadLine_ = lineNumber_;
}
