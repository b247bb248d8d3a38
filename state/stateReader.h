// Reads a state file from a descriptor, once: hands its complete lines, one at a time, to a
// StateParser until the end of the file or until the parser wants no more, and every byte read
// to the StateImage, which keeps what it can take updates in place on.  A line longer than
// StateFormat::MaxLine is handed over cut and marked too long, never held whole.  The parser
// and the image given at construction must outlive the reader; the image is to know nothing of
// the file yet (new, or forget() called).
#pragma once

#include <stdint.h>

class StateImage;
class StateParser;

class StateReader {
 public:
  StateReader(StateParser& parser, StateImage& image) : parser_(parser), image_(image) {}

  // Reads fd from where it stands; a read that fails ends the reading (see error()).
  void read(int fd);

  uint64_t bytes() const { return bytes_; }        // read in all
  int error() const { return error_; }             // the errno of a failed read, or 0
  bool unfinished() const { return unfinished_; }  // the last line has no newline

 private:
  StateParser& parser_;
  StateImage& image_;
  uint64_t bytes_ = 0;
  int error_ = 0;
  bool unfinished_ = false;
};
