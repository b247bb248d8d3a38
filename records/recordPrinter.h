// Writes the records shown, one a line, in one of three forms:
//   Table  '2005-07-22 12:34:56  Warning    wt1  ccd  ccd  cleaning up' (UTC), the columns
//          aligned: a column widens when a longer value comes and never narrows again, so that
//          live output needs no look ahead.  Control characters in a text show as '?', so that
//          a record cannot move the terminal's cursor; an empty field shows as '-'.  With colour,
//          the priority carries its colour (red for Error and worse, yellow for Warning...).
//   Json   one JSON object a line with every field: date (ISO 8601 UTC), priority word and
//          number, workstation, label, component, text.
//   Raw    the record as received, from the identifier on.
// Owns nothing but its column widths; the output buffer belongs to the caller.
#pragma once

#include <stddef.h>

#include "records/outputBuffer.h"
#include "records/recordLine.h"

class RecordPrinter {
 public:
  enum Format { Table, Json, Raw };

  RecordPrinter(OutputBuffer& out, Format format, bool colour)
      : out(out), format(format), colour(colour) {}

  void print(const RecordLine& record);

  // The colour sequences of a priority (empty for the plain ones) and the one that ends them.
  static const char* colourOf(QELMessage::PriorityStates priority);
  static const char* const ColourEnd;

 private:
  void printTable(const RecordLine& record);
  void printJson(const RecordLine& record);
  void putColumn(const RecordLine::Text& text, size_t& width);
  void putShown(const RecordLine::Text& text);

  OutputBuffer& out;
  Format format;
  bool colour;
  size_t workstationWidth = 3;
  size_t labelWidth = 3;
  size_t componentWidth = 3;
};
