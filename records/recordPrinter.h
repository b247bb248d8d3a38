// Writes the records shown, one a line, in one of three forms:
//   Table  a header, then the records in aligned columns, the time in UTC:
//            TIME (UTC)           PRIORITY   WORKSTATION  LABEL  COMPONENT  TEXT
//            2005-07-22 12:34:56  Warning    wt1          ccd    ccd        cleaning up
//          A column keeps one width down the output: that of its longest value among the first
//          records (up to HeldRows of them, or those there are when the caller settles: when
//          the input ends or pauses), at least its header's, at most ColumnCap cells.  A value
//          wider than its column is cut and ends in '…'; nothing else is ever cut.  Fields are
//          shown as terminalText shows them (widths in cells, control characters as '?', bytes
//          that are not UTF-8 as U+FFFD, an empty field as '-').  With colour, the priority
//          carries its colour (red for Error and worse...).
//   Json   one JSON object a line with every field: date (ISO 8601 UTC), priority word and
//          number, workstation, label, component, text.
//   Raw    the record as received, from the identifier on.
// Owns its column widths and a copy of the first records until it settles them; the output
// buffer belongs to the caller and must outlive the printer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "records/outputBuffer.h"
#include "records/recordLine.h"

class RecordPrinter {
 public:
  enum Format { Table, Json, Raw };
  static const size_t HeldRows = 1000;
  static const size_t ColumnCap = 20;

  RecordPrinter(OutputBuffer& out, Format format, bool colour)
      : out(out), format(format), colour(colour) {}
  // Whatever the table still holds is written.
  ~RecordPrinter() { settle(); }
  RecordPrinter(const RecordPrinter&) = delete;
  RecordPrinter& operator=(const RecordPrinter&) = delete;

  void print(const RecordLine& record);
  // The records so far are all there are for now (the input ended, or waits for more): the
  // table's widths are decided from those held, and they are written.  Nothing happens when
  // none are held or the widths are already decided.
  void settle();

  // The colour sequences of a priority (empty for the plain ones) and the one that ends them.
  static const char* colourOf(QELMessage::PriorityStates priority);
  static const char* const ColourEnd;

 private:
  // A held record: its fields are kept one after another in heldText, from `at` on.
  struct HeldRow {
    int64_t seconds;
    QELMessage::PriorityStates priority;
    size_t at;
    uint32_t lengths[4];  // workstation, label, component, text: within an input line
  };

  void hold(const RecordLine& record);
  void printHeader();
  void printTable(const RecordLine& record);
  void printJson(const RecordLine& record);
  void putColumn(const RecordLine::Text& text, size_t width);

  OutputBuffer& out;
  Format format;
  bool colour;
  bool settled = false;
  size_t workstationWidth = 0;
  size_t labelWidth = 0;
  size_t componentWidth = 0;
  std::vector<HeldRow> heldRows;  // emptied, and its memory given back, once settled
  std::string heldText;
};
