/*
 * Writes the same rows as a table, as JSON lines or as Prometheus metrics, in the order given. The
 * table goes through the rows twice, since a column's width depends on its longest name; JSON
 * needs one pass, and the metrics one pass per family. Table and JSON go to the caller's buffer,
 * the metrics come back as a string. A time that is Never shows as a dash or the word never in the
 * table, as null in JSON and as 0 in the metrics.
 */
#include "silence/silenceOutput.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "records/jsonText.h"
#include "records/terminalText.h"
#include "records/utcTime.h"
#include "report/metricsFile.h"

namespace {

const char WorkstationHeader[] = "WORKSTATION";
const char LabelHeader[] = "LABEL";
// The trailing spaces count, because printTable takes the column widths from these arrays: a time
// of 19 characters and two spaces fill the 21 of this header.
const char HeardHeader[] = "LAST HEARD (UTC)     ";
const char AgoHeader[] = "AGO    ";
const char HeartbeatHeader[] = "LAST HEARTBEAT (UTC)  ";
const char CountsHeader[] = "RECORDS  ERRORS  STATE\n";

size_t cellsOf(const std::string& text) { return terminalText::cells(text.data(), text.size()); }

// The padding starts from what terminalText::put returns, not from the byte count, and the two
// extra cells keep the columns apart.
void putColumn(OutputBuffer& out, const std::string& text, size_t width) {
  out.padTo(terminalText::put(out, text.data(), text.size()), width + 2);
}

// A time, or '-' for never, in a column of `width` characters.
void putTime(OutputBuffer& out, int64_t seconds, size_t width) {
  if (seconds == Hearing::Never) {
    out.put('-');
    out.padTo(1, width);
    return;
  }
  char text[40];
  const size_t length = utcTime::format(seconds, ' ', text);
  out.put(text, length);
  out.padTo(length, width);
}

// Pads first and writes after, so 812 in a width of 7 gets four spaces before it.
void putRight(OutputBuffer& out, unsigned long long value, size_t width) {
  const std::string text = std::to_string(value);
  out.padTo(text.size(), width);
  out.put(text.data(), text.size());
}

void putJsonTime(OutputBuffer& out, int64_t seconds) {
  if (seconds == Hearing::Never) {
    out.put("null");
    return;
  }
  char text[40];
  out.put('"');
  out.put(text, utcTime::format(seconds, 'T', text));
  out.put("Z\"");
}

// Gives one line such as tmstest_silent{workstation="wt2",label="ccd"} 1. The names go through
// appendMetricsLabelValue, because a bare quote in one would end the label value early.
void appendSample(std::string& text, const char* name, const SilenceRow& row, int64_t value) {
  text += "tmstest_";
  text += name;
  text += "{workstation=\"";
  appendMetricsLabelValue(text, row.workstation.c_str());
  text += "\",label=\"";
  appendMetricsLabelValue(text, row.label.c_str());
  text += "\"} ";
  text += std::to_string(value);
  text += '\n';
}

// The header comes once and the samples of all rows follow it together, as the text format wants
// the lines of one metric in one group. The lambdas passed as value capture nothing, which is what
// lets them convert to a plain function pointer.
void appendFamily(std::string& text, const char* name, const char* help,
                  const std::vector<SilenceRow>& rows, int64_t (*value)(const SilenceRow&)) {
  appendMetricsHeader(text, name, "gauge", help);
  for (const SilenceRow& row : rows) appendSample(text, name, row, value(row));
}

// As 0, a time never heard makes time() minus the metric very large, so an alert on the age fires
// for it too.
int64_t orZero(int64_t seconds) { return seconds == Hearing::Never ? 0 : seconds; }

}  // namespace

namespace silenceOutput {

// Shows at most two units and cuts off the rest: 11100 seconds give 3h05m (185 minutes, 5 of them
// beyond the full hours) and 183600 give 2d03h. A negative age, from a record stamped later than
// now, becomes 0s.
std::string agoText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds < 60) {
    snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    snprintf(text, sizeof text, "%lldm", static_cast<long long>(seconds / 60));
  } else if (seconds < 86400) {
    snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
             static_cast<long long>(seconds / 60 % 60));
  } else {
    snprintf(text, sizeof text, "%lldd%02lldh", static_cast<long long>(seconds / 86400),
             static_cast<long long>(seconds / 3600 % 24));
  }
  return text;
}

void printTable(OutputBuffer& out, const std::vector<SilenceRow>& rows, int64_t now) {
  // sizeof counts the terminating zero, hence the - 1. The header is the least width: with no name
  // longer than wt2 the column stays 11 wide, and LABEL follows after 13 cells.
  size_t workstationWidth = sizeof WorkstationHeader - 1;
  size_t labelWidth = sizeof LabelHeader - 1;
  for (const SilenceRow& row : rows) {
    workstationWidth = std::max(workstationWidth, cellsOf(row.workstation));
    labelWidth = std::max(labelWidth, cellsOf(row.label));
  }
  out.put(WorkstationHeader);
  out.padTo(sizeof WorkstationHeader - 1, workstationWidth + 2);
  out.put(LabelHeader);
  out.padTo(sizeof LabelHeader - 1, labelWidth + 2);
  out.put(HeardHeader);
  out.put(AgoHeader);
  out.put(HeartbeatHeader);
  out.put(CountsHeader);
  for (const SilenceRow& row : rows) {
    putColumn(out, row.workstation, workstationWidth);
    putColumn(out, row.label, labelWidth);
    putTime(out, row.lastHeard, sizeof HeardHeader - 1);
    // Never must be caught before the subtraction, as now minus INT64_MIN would overflow.
    const std::string ago =
        row.lastHeard == Hearing::Never ? "never" : agoText(now - row.lastHeard);
    out.put(ago.data(), ago.size());
    out.padTo(ago.size(), sizeof AgoHeader - 1);
    putTime(out, row.lastHeartbeat, sizeof HeartbeatHeader - 1);
    // These widths mirror CountsHeader: 7 for RECORDS, then 8 for two spaces and ERRORS, so that
    // each number ends under the last letter of its heading.
    putRight(out, row.records, strlen("RECORDS"));
    putRight(out, row.errors, strlen("  ERRORS"));
    out.put(row.silent ? "  silent\n" : "  ok\n");
  }
}

void printJson(OutputBuffer& out, const std::vector<SilenceRow>& rows, int64_t now) {
  for (const SilenceRow& row : rows) {
    out.put("{\"workstation\":");
    jsonText::putString(out, row.workstation.data(), row.workstation.size());
    out.put(",\"label\":");
    jsonText::putString(out, row.label.data(), row.label.size());
    out.put(",\"lastHeard\":");
    putJsonTime(out, row.lastHeard);
    out.put(",\"lastHeartbeat\":");
    putJsonTime(out, row.lastHeartbeat);
    out.put(",\"quietSeconds\":");
    if (row.lastHeard == Hearing::Never) {
      out.put("null");
    } else {
      // A record stamped ahead of now gives 0, not a negative quiet time. The type is spelled out
      // because the literal 0 is an int and max needs both arguments alike.
      const std::string quiet = std::to_string(std::max<int64_t>(0, now - row.lastHeard));
      out.put(quiet.data(), quiet.size());
    }
    out.put(",\"records\":");
    out.putNumber(row.records);
    out.put(",\"errors\":");
    out.putNumber(row.errors);
    // A row that is here only because it was heard within the look-back says false: the key tells
    // whether the operator's list matched it.
    out.put(row.listed ? ",\"expected\":true" : ",\"expected\":false");
    out.put(row.silent ? ",\"silent\":true}\n" : ",\"silent\":false}\n");
  }
}

std::string prometheusText(const std::vector<SilenceRow>& rows, const SilenceRules& rules) {
  std::string text;
  appendFamily(text, "last_heard_seconds",
               "Time stamp of the last record of the workstation and label, seconds since the "
               "epoch; 0 when expected and never heard.",
               rows, [](const SilenceRow& row) { return orZero(row.lastHeard); });
  appendFamily(text, "last_heartbeat_seconds",
               "Time stamp of the last Heartbeat record of the workstation and label, seconds "
               "since the epoch; 0 when none was heard.",
               rows, [](const SilenceRow& row) { return orZero(row.lastHeartbeat); });
  appendFamily(text, "silent",
               "1 when nothing came from the workstation and label for longer than the "
               "threshold, else 0.",
               rows, [](const SilenceRow& row) { return int64_t(row.silent ? 1 : 0); });
  appendMetricsHeader(text, "silence_threshold_seconds", "gauge",
                      "How long without a record makes a workstation and label silent.");
  // A single value without labels, so the line is written here with its full name and not through
  // appendSample.
  text += "tmstest_silence_threshold_seconds " + std::to_string(rules.silentAfter) + "\n";
  appendMetricsHeader(text, "silence_checked_seconds", "gauge",
                      "When the view was last made, seconds since the epoch.");
  text += "tmstest_silence_checked_seconds " + std::to_string(rules.now) + "\n";
  return text;
}

}  // namespace silenceOutput
