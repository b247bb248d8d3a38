/*
 * Builds the status report as text, appending to the caller's string. appendStatusReport writes a
 * line for each module and then the totals computed from the same vector; both kinds of line share
 * appendCounterFields, so their counters have the same keys in the same order. Names and file
 * paths go through appendStatusValue, which first scans the value and copies it unchanged unless
 * something in it needs quoting. Nothing is kept between calls.
 */
#include "report/statusLine.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "support/utf8.h"

namespace {

// Characters that are valid UTF-8 and yet break a line or act on a terminal.
bool isControl(uint32_t codePoint) {
  // The C0 controls and DEL, the C1 controls, then the line and paragraph separators.
  return codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint <= 0x9f) ||
         codePoint == 0x2028 || codePoint == 0x2029;
}

bool needsQuotes(const char* value, size_t length) {
  // An empty value is written as "", so that the key is not left with nothing behind its '='.
  if (length == 0) return true;
  for (size_t at = 0; at < length;) {
    uint32_t codePoint;
    size_t step = utf8SequenceLength(value + at, length - at, &codePoint);
    // step is tested first: 0 means the bytes are not valid UTF-8, and codePoint is then not
    // looked at.
    if (step == 0 || isControl(codePoint) || codePoint == ' ' || codePoint == '"' ||
        codePoint == '\\')
      return true;
    at += step;
  }
  return false;
}

void appendHexByte(std::string& out, unsigned char byte) {
  static const char Digits[] = "0123456789abcdef";
  // The high half of the byte comes first: 0x1b gives \x1b. The array has no terminating zero,
  // hence the append with a length.
  char escape[4] = {'\\', 'x', Digits[byte >> 4], Digits[byte & 0x0f]};
  out.append(escape, sizeof escape);
}

void appendNumber(std::string& out, uint64_t value) {
  char text[24];
  int n = snprintf(text, sizeof text, "%" PRIu64, value);
  out.append(text, size_t(n));
}

void appendField(std::string& out, const char* key, uint64_t value) {
  out += ' ';
  out += key;
  out += '=';
  appendNumber(out, value);
}

void appendField(std::string& out, const char* key, int64_t value) {
  char text[24];
  int n = snprintf(text, sizeof text, "%" PRId64, value);
  out += ' ';
  out += key;
  out += '=';
  out.append(text, size_t(n));
}

void appendTimeField(std::string& out, const char* key, int64_t seconds) {
  out += ' ';
  out += key;
  out += '=';
  time_t when = time_t(seconds);
  tm parts;
  char text[32];
  // A time of 0 stands for no record yet. The tests run in this order so that strftime sees parts
  // only after gmtime_r has filled it; a time that cannot be converted or formatted also ends as
  // "-".
  if (seconds == 0 || gmtime_r(&when, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    out += '-';
    return;
  }
  out += text;
}

void appendCounterFields(std::string& out, const ModuleCounters& counters) {
  appendField(out, "lines", counters.linesRead);
  appendField(out, "records", counters.recordsSent);
  appendField(out, "unconfirmed", counters.recordsUnconfirmed);
  appendField(out, "dropped", counters.linesDropped);
  appendField(out, "cut", counters.linesCut);
  appendField(out, "opens", counters.filesOpened);
  appendTimeField(out, "last_record", counters.lastRecordTime);
}

}  // namespace

void appendStatusValue(std::string& line, const char* value, size_t length) {
  if (!needsQuotes(value, length)) {
    line.append(value, length);
    return;
  }
  line += '"';
  for (size_t at = 0; at < length;) {
    uint32_t codePoint;
    size_t step = utf8SequenceLength(value + at, length - at, &codePoint);
    if (step == 0) {
      // Only one byte is passed over, so decoding starts again at the very next one and valid text
      // behind a bad byte is still copied as it is.
      appendHexByte(line, static_cast<unsigned char>(value[at]));
      at++;
      continue;
    }
    switch (codePoint) {
      // The quote and the backslash must be escaped because they end the value or begin an escape;
      // without that, undoing the escapes would not give the same bytes back.
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        if (isControl(codePoint)) {
          // Escaped byte by byte, not as a code point: U+0085 is stored as c2 85 and comes out as
          // \xc2\x85.
          for (size_t i = 0; i < step; i++)
            appendHexByte(line, static_cast<unsigned char>(value[at + i]));
        } else {
          line.append(value + at, step);
        }
    }
    at += step;
  }
  line += '"';
}

void appendStatusValue(std::string& line, const char* value) {
  appendStatusValue(line, value, strlen(value));
}

void appendModuleStatus(std::string& out, const ModuleSnapshot& module) {
  out += "status: module=";
  appendStatusValue(out, module.module);
  // unreadable has a meaning only while file is null, so file is tested first.
  out += module.file != nullptr ? " state=followed" : module.unreadable ? " state=unreadable"
                                                                          : " state=missing";
  if (module.file == nullptr) {
    out += " file=- position=- size=-";
  } else {
    out += " file=";
    appendStatusValue(out, module.file);
    appendField(out, "position", module.position);
    appendField(out, "size", module.size);
  }
  appendCounterFields(out, module.counters);
  out += '\n';
}

void appendTotalsStatus(std::string& out, const ModuleTotals& totals, int64_t uptimeSeconds) {
  out += "status:";
  // The casts choose the unsigned overload; a plain int would convert equally well to either and
  // the call would be ambiguous.
  appendField(out, "modules", uint64_t(totals.modules));
  appendField(out, "missing", uint64_t(totals.missing));
  appendField(out, "unreadable", uint64_t(totals.unreadable));
  appendCounterFields(out, totals.counters);
  // A negative uptime is shown as 0; cast as it is, -1 would print as 18446744073709551615.
  appendField(out, "uptime", uint64_t(uptimeSeconds > 0 ? uptimeSeconds : 0));
  out += '\n';
}

void appendStatusReport(std::string& out, const std::vector<ModuleSnapshot>& modules,
                        int64_t uptimeSeconds) {
  for (const ModuleSnapshot& module : modules) appendModuleStatus(out, module);
  appendTotalsStatus(out, totalOf(modules), uptimeSeconds);
}
