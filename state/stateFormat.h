// The format of the state file, said once: its text, its versions and their constants.
// StateWriter writes the current version, StateParser reads it and the version before, and
// StateFile keeps the file.
//
// The file is plain text, one line each, ended by a newline:
//   tmsTest-state 2                                     format and version
//   module <night> <module>                             one per module
//   file <offset> <tail> <device> <inode> <head> <path> the module's files, the followed one first
//   end <number of module and file lines>               the last line: a missing one means the
//                                                       file was cut short
// Fields are split by one blank.  <night>: the night whose file the module waits for (see
// ModuleStanding::waitingNight), or "-".  <offset>: exactly 20 decimal digits.  <tail>: exactly
// 64 characters, the check's tail bytes as two lower-case hex digits each, then '.' up to the
// width.  Offset and tail have a fixed width so that they are rewritten in place; a line of
// blanks only (or an empty line) before a "file" line is padding, which keeps every "file"
// line's start, offset and tail within one 512-byte block, so that no write cut short by a
// kill or a power cut leaves one of them half old, half new.  <device>, <inode>: unsigned
// decimals.  <head>, <module>, <path>: escaped so that any byte survives and no field holds a
// blank: the bytes 0x21..0x7e except the backslash stand for themselves, a backslash is
// written "\\", every other byte is "\xHH" with two lower-case hex digits, and an empty value
// is a lone "-" (so a value that is just "-" is written "\x2d").  Example, a module
// '/logs/my motor' that has forwarded the whole of its file of the night 2005-07-22, device
// 2049, inode 131, which holds the 3 bytes "ab\n", and a module waiting for the file of night
// 12986 (the file line is one line here cut in two, its tail "61620a" and 58 dots):
//   tmsTest-state 2
//   module - /logs/my\x20motor
//   file 00000000000000000003 61620a.......................................................... 2049
//     131 ab\x0a /logs/my\x20motor.2005-07-22
//   module 12986 /logs/cold
//   end 3
// Version 1 files (lines "<device> <inode> <offset> <module> <daily file>") are still read,
// each entry as a module with one file and no content check.
#pragma once

#include <stddef.h>

#include "support/moduleStanding.h"

struct StateFormat {
  static constexpr char Header[] = "tmsTest-state 2";       // the first line of what is written
  static constexpr char HeaderV1[] = "tmsTest-state 1";     // the first line of version 1
  static constexpr char HeaderPrefix[] = "tmsTest-state ";  // of every version, later ones too
  static constexpr char ModulePrefix[] = "module ";
  static constexpr char FilePrefix[] = "file ";
  static constexpr char EndPrefix[] = "end ";

  static constexpr int OffsetWidth = 20;
  static constexpr int TailWidth = 2 * ContentCheck::TailBytes;
  static constexpr char TailPad = '.';
  // A "file" line's start up to its tail's end stays within one block of this size.
  static constexpr size_t Block = 512;
  static constexpr size_t FixedPart = sizeof FilePrefix - 1 + OffsetWidth + 1 + TailWidth;
  static_assert(FixedPart < Block, "a file line's fixed part fits a block");

  // Three escaped values of PATH_MAX (4096) bytes take at most 3 * 4 * 4096 bytes: a longer line
  // cannot be ours, and is skipped without being kept in memory.
  static constexpr size_t MaxLine = 64 * 1024;
};
