// A record's field as the tables show it on a terminal, and how many character cells it takes
// there: a field is bytes that are meant to be UTF-8, and the tables line up in cells, not in
// bytes or characters ('kämera' takes 6 cells, '望遠鏡' 6, a combining accent none).
//   control characters (C0, DEL, C1)        '?', so that a record cannot move the cursor
//   a byte that is not part of valid UTF-8   U+FFFD, one cell
//   an empty field                           '-'
// Pure functions over bytes the caller owns; nothing is kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/outputBuffer.h"

namespace terminalText {

// The cells of one character: 0 for the combining marks and the zero-width characters of the
// common scripts, 2 for East Asian wide and fullwidth characters and the common emoji, else 1.
// A small table, not the whole of Unicode: a rare character may take another width on some
// terminal.
int characterCells(uint32_t codePoint);

// The cells that put() takes for the text [text, text + length) when nothing is cut.
size_t cells(const char* text, size_t length);

// Writes the text as shown above, in at most maxCells cells (at least 1): a text that takes
// more is cut on a character and ends in '…'.  Returns the cells written.
size_t put(OutputBuffer& out, const char* text, size_t length, size_t maxCells = SIZE_MAX);

}  // namespace terminalText
