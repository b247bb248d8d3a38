// The modules named on the command line and the sources that follow their daily files, in
// command-line order.  The set owns the sources it opens and frees them when it ends (a source
// added ready-made stays its caller's, e.g. a test's stand-in); a module named twice
// (under another spelling of its path, or through a symbolic link) is followed once: at the
// start the set drops it, and whenever a file is opened later its sources share one register of
// the open module files (sources/openModuleFiles.h), so that only one of them follows it.  It prints
// the start-up lines of each module, and gives where each module stands, to be saved
// (sources/moduleStanding.h).
#pragma once

#include <string>
#include <vector>

#include "sources/messageSource.h"
#include "sources/moduleStanding.h"
#include "sources/openModuleFiles.h"

class TeskMessageSource;

class ModuleSet {
 public:
  // The module files take descriptors only below descriptorCeiling (negative: no ceiling).
  explicit ModuleSet(int descriptorCeiling = -1) : descriptorCeiling(descriptorCeiling) {}
  ~ModuleSet();
  ModuleSet(const ModuleSet&) = delete;
  ModuleSet& operator=(const ModuleSet&) = delete;

  // One source per argument, each opened at once: "opening source: <arg>", the source's
  // "opening: " line, "<arg> valid: 1|0".  The arguments must outlive the set.  A module that
  // has an entry in kept (by its argument) starts where the entry says (see
  // TeskMessageSource::openFromStanding); the others start at the end of their file.
  void open(char* const* arguments, int count, const std::vector<ModuleStanding>& kept = {});

  // Where each module set up by open stands, in module order, into out (whose room is reused):
  // its files and offsets, or the night it waits for.  A module that stands nowhere (a source
  // without files) has no entry.
  void standings(std::vector<ModuleStanding>& out) const;

  // Appends a source made elsewhere, which the caller owns and keeps alive while the set is
  // used; no start-up lines, no duplicate check.
  void add(MessageSource* source, const char* argument);

  int size() const { return static_cast<int>(modules.size()); }
  MessageSource* source(int i) const { return modules[i].source; }
  const char* argument(int i) const { return modules[i].argument; }

  // Whether the next round visits module i: every module in a round of the one-second cycle,
  // only those whose files changed in a round woken by a change.  All are, until set otherwise.
  bool isDue(int i) const { return modules[i].due; }
  void setDue(int i, bool due) { modules[i].due = due; }
  void setAllDue(bool due) {
    for (Module& module : modules) module.due = due;
  }

  // Opens module i again (its source is not valid).
  void retry(int i);
  // The last open of module i failed for want of a descriptor (then even the print-only loop
  // tries it again: the file itself may be there).  The source has said so on standard error.
  bool shortOfDescriptors(int i) const;

 private:
  struct Module {
    MessageSource* source;      // the module's source
    TeskMessageSource* owned;   // the same source when the set made it (and deletes it), or null
    const char* argument;       // the command-line text, e.g. 'logs/ccd'
    std::string canonicalBase;  // real directory + '/' + last component; empty if none
    FilePosition file;          // where the source stood at start: the daily file's identity
    bool due = true;            // visited by the next round
  };

  // The earlier module that names the same file as module, or null.
  const Module* sameFileAs(const Module& module) const;

  std::vector<Module> modules;
  OpenModuleFiles openFiles;  // handed to every source the set makes
  const int descriptorCeiling;
};
