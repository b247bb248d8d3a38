#include "driver/moduleSet.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/modulePath.h"
#include "sources/teskMsgSrc.h"
#include "support/reporter.h"

namespace {

// 'logs/ccd' -> real path of 'logs' + '/ccd'; 'ccd' -> real path of '.' + '/ccd'.  Empty when
// the directory cannot be resolved (then only the file's identity can tell a duplicate).
std::string canonicalBase(const char* argument) {
  char resolved[PATH_MAX];
  if (realpath(modulePath::directory(argument).c_str(), resolved) == nullptr) return "";
  std::string base(resolved);
  if (base != "/") base += '/';
  base += modulePath::name(argument);
  return base;
}

// The entry of module argument, or null.
const ModuleStanding* entryOf(const std::vector<ModuleStanding>& kept, const char* argument) {
  for (const ModuleStanding& entry : kept) {
    if (entry.module == argument) return &entry;
  }
  return nullptr;
}

}  // namespace

ModuleSet::~ModuleSet() {
  for (Module& module : modules) delete module.owned;
}

void ModuleSet::add(MessageSource* source, const char* argument) {
  modules.push_back({source, nullptr, argument, "", FilePosition()});
}

void ModuleSet::open(char* const* arguments, int count, const std::vector<ModuleStanding>& kept) {
  // At the start a duplicate is told by its path or its file and dropped with a word; from then
  // on, a source that opens a file another one follows is refused it.
  openFiles.admitSharing(true);
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    reporter().line(Reporter::Out, "opening source: ", argument);
    const ModuleStanding* entry = entryOf(kept, argument);
    TeskMessageSource* source = new TeskMessageSource(entry == nullptr ? argument : nullptr,
                                                      nullptr, &openFiles, descriptorCeiling);
    if (entry != nullptr) {
      source->openFromStanding(argument, *entry);
    }
    source->setName(modulePath::name(argument));
    reporter().line(Reporter::Out, argument, " valid: ", source->isValid() ? "1" : "0");
    if (argument[0] == '-' && !source->isValid()) {
      // Most likely an option this program does not have, e.g. --help.
      reporter().line(Reporter::Warn, "tmsTest: '", argument,
                      "' is taken as a module path; no such module file");
    }

    const Module module = {source, source, argument, canonicalBase(argument),
                           source->readPosition()};
    if (const Module* earlier = sameFileAs(module)) {
      reporter().line(Reporter::Warn, "tmsTest: ", argument, " names the same module file as ",
                      earlier->argument, "; followed once");
      delete source;
      continue;
    }
    modules.push_back(module);
  }
  openFiles.admitSharing(false);
}

const ModuleSet::Module* ModuleSet::sameFileAs(const Module& module) const {
  for (const Module& earlier : modules) {
    if (!module.canonicalBase.empty() && module.canonicalBase == earlier.canonicalBase) {
      return &earlier;
    }
    if (module.file.known() && earlier.file.known() && module.file.file == earlier.file.file) {
      return &earlier;
    }
  }
  return nullptr;
}

void ModuleSet::retry(int i) { modules[i].source->retryOpenSource(); }

bool ModuleSet::shortOfDescriptors(int i) const {
  return modules[i].owned != nullptr && modules[i].owned->shortOfDescriptors();
}

void ModuleSet::standings(std::vector<ModuleStanding>& out) const {
  size_t count = 0;
  for (const Module& module : modules) {
    if (count == out.size()) out.emplace_back();
    ModuleStanding& standing = out[count];
    module.source->standing(standing);
    if (standing.files.empty() && standing.waitingNight < 0) continue;  // the slot is reused
    standing.module = module.argument;
    ++count;
  }
  out.resize(count);
}
