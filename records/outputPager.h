// The pager that long output on a terminal goes through, as operators know it from other log
// readers: a child process that reads a pipe which becomes this process's standard output.
// The program is TMSRECORDS_PAGER, else PAGER, else less; when LESS is not set, less is given
// LESS=FRX (quit when the output fits on one screen, pass the colours, leave the screen as it
// is).  An empty value or "cat" asks for none.  A command with shell syntax in it runs through
// /bin/sh, any other directly, so that a program that cannot be started is known and the
// output goes to the terminal as it is.  Owns the child: finish() ends the output and waits
// for the pager, so that the shell's prompt comes back only once the reader has left it.
//
//   OutputPager pager;
//   if (onTerminal && !following) pager.start();
//   ... write to standard output ...
//   pager.finish();
#pragma once

#include <sys/types.h>

class OutputPager {
 public:
  OutputPager() = default;
  ~OutputPager() { finish(); }
  OutputPager(const OutputPager&) = delete;
  OutputPager& operator=(const OutputPager&) = delete;

  // True when a pager now reads standard output; false when none is wanted or it cannot be
  // started, and standard output is then as it was.
  bool start();
  // Closes standard output and waits for the pager; nothing when none was started.  Flush
  // what is buffered first.
  void finish();

 private:
  pid_t pid = -1;
};
