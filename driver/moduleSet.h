// The modules named on the command line and the sources that follow their daily files, in
// command-line order.  The set owns the sources it opens and frees them when it ends (a source
// added ready-made stays its caller's, e.g. a test's stand-in); a module named twice
// (under another spelling of its path, or through a symbolic link) is followed once.  It prints
// the start-up lines of each module and reports a module whose file cannot be opened because
// the process has no descriptor left.  Later also the home of saved positions and watched paths.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sources/messageSource.h"

class TeskMessageSource;

class ModuleSet {
 public:
  ModuleSet() = default;
  ~ModuleSet();
  ModuleSet(const ModuleSet&) = delete;
  ModuleSet& operator=(const ModuleSet&) = delete;

  // One source per argument, each opened at once: "opening source: <arg>", the source's
  // "opening: " line, "<arg> valid: 1|0".  The arguments must outlive the set.
  void open(char* const* arguments, int count);

  // Appends a source made elsewhere, which the caller owns and keeps alive while the set is
  // used; no start-up lines, no duplicate check.
  void add(MessageSource* source, const char* argument);

  int size() const { return static_cast<int>(modules.size()); }
  MessageSource* source(int i) const { return modules[i].source; }
  const char* argument(int i) const { return modules[i].argument; }

  // Opens module i again (its source is not valid).  A module that could not be opened for
  // want of a descriptor is said so on standard error, once until it opens.
  void retry(int i);
  // The last open of module i failed for want of a descriptor (then even the print-only loop
  // tries it again: the file itself may be there).
  bool shortOfDescriptors(int i) const { return modules[i].shortOfDescriptors; }

 private:
  struct Module {
    MessageSource* source;      // the module's source
    TeskMessageSource* owned;   // the same source when the set made it (and deletes it), or null
    const char* argument;       // the command-line text, e.g. 'logs/ccd'
    std::string canonicalBase;  // real directory + '/' + last component; empty if none
    dev_t device;               // identity of the daily file found at start, when fileKnown
    ino_t inode;
    bool fileKnown;
    bool shortOfDescriptors;
  };

  void noteOpenResult(Module& module, int openErrno);
  // The earlier module that names the same file as module, or null.
  const Module* sameFileAs(const Module& module) const;

  std::vector<Module> modules;
};
