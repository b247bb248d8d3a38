#include "records/recordPrinter.h"

#include <string.h>

#include "records/jsonText.h"
#include "records/utcTime.h"

const char* const RecordPrinter::ColourEnd = "\x1b[0m";

namespace {

const size_t kPriorityWidth = 9;  // "Emergency", "Heartbeat"

// Characters on the screen: the bytes that start a UTF-8 character (or stand alone).
size_t shownWidth(const RecordLine::Text& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.length; ++i) {
    if ((static_cast<unsigned char>(text.data[i]) & 0xC0) != 0x80) ++width;
  }
  return width == 0 ? 1 : width;  // an empty field shows as '-'
}

}  // namespace

const char* RecordPrinter::colourOf(QELMessage::PriorityStates priority) {
  switch (priority) {
    case QELMessage::Emergency:
    case QELMessage::Alert:
    case QELMessage::Critical:
      return "\x1b[1;31m";  // bold red
    case QELMessage::Error:
      return "\x1b[31m";
    case QELMessage::Warning:
      return "\x1b[33m";
    case QELMessage::Notice:
      return "\x1b[36m";
    case QELMessage::Debug:
    case QELMessage::Heartbeat:
      return "\x1b[2m";  // faint
    case QELMessage::Unknown:
      return "\x1b[35m";
    default:
      return "";
  }
}

void RecordPrinter::print(const RecordLine& record) {
  switch (format) {
    case Table:
      printTable(record);
      break;
    case Json:
      printJson(record);
      break;
    case Raw:
      out.put(record.raw.data, record.raw.length);
      out.put('\n');
      break;
  }
}

// The text with its control characters (which could move the cursor or change colours) shown
// as '?'.
void RecordPrinter::putShown(const RecordLine::Text& text) {
  if (text.length == 0) {
    out.put('-');
    return;
  }
  const char* p = text.data;
  const char* const end = p + text.length;
  while (p < end) {
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f) ++p;
    out.put(run, static_cast<size_t>(p - run));
    if (p < end) {
      out.put('?');
      ++p;
    }
  }
}

void RecordPrinter::putColumn(const RecordLine::Text& text, size_t& width) {
  const size_t shown = shownWidth(text);
  if (shown > width) width = shown;
  putShown(text);
  out.padTo(shown, width + 2);
}

void RecordPrinter::printTable(const RecordLine& record) {
  char* date = out.reserve(40);
  out.commit(utcTime::format(record.seconds, ' ', date));
  out.put("  ", 2);
  const char* name = QELMessage::priorityToString(record.priority);
  const char* start = colour ? colourOf(record.priority) : "";
  if (*start != '\0') out.put(start);
  out.put(name);
  if (*start != '\0') out.put(ColourEnd);
  out.padTo(strlen(name), kPriorityWidth + 2);
  putColumn(record.workstation, workstationWidth);
  putColumn(record.label, labelWidth);
  putColumn(record.component, componentWidth);
  if (record.text.length > 0) putShown(record.text);
  out.put('\n');
}

void RecordPrinter::printJson(const RecordLine& record) {
  char* date = out.reserve(64);
  char* p = date;
  memcpy(p, "{\"date\":\"", 9);
  p += 9;
  p += utcTime::format(record.seconds, 'T', p);
  memcpy(p, "Z\",\"priority\":\"", 15);
  p += 15;
  out.commit(static_cast<size_t>(p - date));
  out.put(QELMessage::priorityToString(record.priority));
  out.put("\",\"priorityNumber\":", 19);
  out.putNumber(static_cast<unsigned>(QELMessage::priorityToInt(record.priority)));
  out.put(",\"workstation\":", 15);
  jsonText::putString(out, record.workstation.data, record.workstation.length);
  out.put(",\"label\":", 9);
  jsonText::putString(out, record.label.data, record.label.length);
  out.put(",\"component\":", 13);
  jsonText::putString(out, record.component.data, record.component.length);
  out.put(",\"text\":", 8);
  jsonText::putString(out, record.text.data, record.text.length);
  out.put("}\n", 2);
}
