// Reads the text of a state file from a descriptor and hands its complete lines, one at a time,
// to a StateParser, until the end of the file or until the parser wants no more.  A line longer
// than StateFormat::MaxLine is handed over cut and marked too long, never held whole.  The
// parser and the text given at construction must outlive the reader.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

class StateParser;

class StateReader {
 public:
  // A file read whole up to this size is kept in text, for updates in place; of a larger one
  // text keeps a part only, and the first save writes it whole.
  static constexpr size_t MaxKeptText = 4 * 1024 * 1024;

  // Appends to text the bytes read, as long as their total is at most MaxKeptText.
  StateReader(StateParser& parser, std::string& text) : parser_(parser), text_(text) {}

  // Reads fd from where it stands; a read that fails ends the reading (see error()).
  void read(int fd);

  uint64_t bytes() const { return bytes_; }        // read in all
  int error() const { return error_; }             // the errno of a failed read, or 0
  bool unfinished() const { return unfinished_; }  // the last line has no newline

 private:
  StateParser& parser_;
  std::string& text_;
  uint64_t bytes_ = 0;
  int error_ = 0;
  bool unfinished_ = false;
};
