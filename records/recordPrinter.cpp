/*
 * Writes Json and Raw records to the output buffer at once, while Table records first pass through
 * hold(), which copies them because the input line they point into does not last until the widths
 * are known. settle(), called for a full set of held rows, by the caller or by the destructor,
 * fixes the widths and writes the header and those rows. From then on print() hands each table
 * record directly to printTable().
 */
#include "records/recordPrinter.h"

#include <string.h>

#include <algorithm>

#include "records/jsonText.h"
#include "records/terminalText.h"
#include "records/utcTime.h"

const char* const RecordPrinter::ColourEnd = "\x1b[0m";

namespace {

const size_t TimeWidth = 19;     // "2005-07-22 12:34:56"
const size_t PriorityWidth = 9;  // "Emergency", "Heartbeat"
const char TimeHeader[] = "TIME (UTC)";
const char PriorityHeader[] = "PRIORITY";
const char WorkstationHeader[] = "WORKSTATION";
const char LabelHeader[] = "LABEL";
const char ComponentHeader[] = "COMPONENT";
const char TextHeader[] = "TEXT";

// The width of a column: its widest value, within its header's width and its cap.
size_t columnWidth(size_t widest, size_t header, size_t cap) {
  // A widest value of 5 under the 11 characters of WORKSTATION gives 11; one of 30 gives the cap,
  // 20.
  if (widest < header) widest = header;
  return widest < cap ? widest : cap;
}

size_t widthOf(const RecordLine::Text& text) { return terminalText::cells(text.data, text.length); }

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
      if (settled) {
        printTable(record);
      } else {
        hold(record);
        // The record just held is counted, so the one that fills the set is written by settle()
        // and not printed a second time.
        if (heldRows.size() == HeldRows) settle();
      }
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

void RecordPrinter::hold(const RecordLine& record) {
  HeldRow row;
  row.seconds = record.seconds;
  row.priority = record.priority;
  // An offset and not a pointer, because heldText may move its bytes as it grows.
  row.at = heldText.size();
  const RecordLine::Text* fields[] = {&record.workstation, &record.label, &record.component,
                                      &record.text};
  for (int i = 0; i < 4; ++i) {
    row.lengths[i] = static_cast<uint32_t>(fields[i]->length);
    heldText.append(fields[i]->data, fields[i]->length);
  }
  heldRows.push_back(row);
}

void RecordPrinter::settle() {
  // With no rows held the widths stay open, so a call before the first record does not fix them at
  // the header's. Json and Raw hold nothing and always return here.
  if (settled || heldRows.empty()) return;
  size_t widest[3] = {0, 0, 0};
  std::vector<RecordLine> rows(heldRows.size());
  for (size_t r = 0; r < heldRows.size(); ++r) {
    const HeldRow& held = heldRows[r];
    RecordLine& row = rows[r];
    row.seconds = held.seconds;
    row.priority = held.priority;
    RecordLine::Text* fields[] = {&row.workstation, &row.label, &row.component, &row.text};
    size_t at = held.at;
    for (int i = 0; i < 4; ++i) {
      // heldText no longer grows, so pointers into it hold until the rows are printed. Lengths 3,
      // 4, 2 and 10 held at 100 start at 100, 103, 107 and 109.
      fields[i]->data = heldText.data() + at;
      fields[i]->length = held.lengths[i];
      at += held.lengths[i];
      // The text is the last column and needs no width.
      if (i < 3) widest[i] = std::max(widest[i], widthOf(*fields[i]));
    }
  }
  workstationWidth = columnWidth(widest[0], sizeof WorkstationHeader - 1, ColumnCap);
  labelWidth = columnWidth(widest[1], sizeof LabelHeader - 1, ColumnCap);
  componentWidth = columnWidth(widest[2], sizeof ComponentHeader - 1, ColumnCap);
  settled = true;
  printHeader();
  for (const RecordLine& row : rows) printTable(row);
  // Swapping with an empty temporary gives the memory back, which clear() need not do. It must
  // follow the printing, as the rows point into heldText.
  std::vector<HeldRow>().swap(heldRows);
  std::string().swap(heldText);
}

void RecordPrinter::printHeader() {
  out.put(TimeHeader);
  out.padTo(sizeof TimeHeader - 1, TimeWidth + 2);
  out.put(PriorityHeader);
  out.padTo(sizeof PriorityHeader - 1, PriorityWidth + 2);
  out.put(WorkstationHeader);
  out.padTo(sizeof WorkstationHeader - 1, workstationWidth + 2);
  out.put(LabelHeader);
  out.padTo(sizeof LabelHeader - 1, labelWidth + 2);
  out.put(ComponentHeader);
  out.padTo(sizeof ComponentHeader - 1, componentWidth + 2);
  out.put(TextHeader);
  out.put('\n');
}

void RecordPrinter::putColumn(const RecordLine::Text& text, size_t width) {
  // The two cells beyond the width keep columns apart even when a value fills its own.
  out.padTo(terminalText::put(out, text.data, text.length, width), width + 2);
}

void RecordPrinter::printTable(const RecordLine& record) {
  char* date = out.reserve(40);
  const size_t dateLength = utcTime::format(record.seconds, ' ', date);
  out.commit(dateLength);
  out.padTo(dateLength, TimeWidth);  // a year past 9999 takes more
  // Written apart from the padding, so that a date longer than TimeWidth is still followed by a
  // gap.
  out.put("  ", 2);
  const char* name = QELMessage::priorityToString(record.priority);
  const char* start = colour ? colourOf(record.priority) : "";
  if (*start != '\0') out.put(start);
  out.put(name);
  if (*start != '\0') out.put(ColourEnd);
  // Only the name is counted, since colour sequences take no cells: Warning has 7, so 4 spaces
  // bring it to 11.
  out.padTo(strlen(name), PriorityWidth + 2);
  putColumn(record.workstation, workstationWidth);
  putColumn(record.label, labelWidth);
  putColumn(record.component, componentWidth);
  // No width is passed, so the text goes out whole; an empty one adds nothing to the line.
  if (record.text.length > 0) terminalText::put(out, record.text.data, record.text.length);
  out.put('\n');
}

void RecordPrinter::printJson(const RecordLine& record) {
  // The two fixed pieces take 9 and 15 of these bytes, which leaves 40 for the date, as much as
  // printTable() reserves.
  char* date = out.reserve(64);
  char* p = date;
  memcpy(p, "{\"date\":\"", 9);
  p += 9;
  p += utcTime::format(record.seconds, 'T', p);
  memcpy(p, "Z\",\"priority\":\"", 15);
  p += 15;
  out.commit(static_cast<size_t>(p - date));
  // Put without the escaping the fields below get, because the word comes from the priority's
  // value and not from the record's bytes.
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
