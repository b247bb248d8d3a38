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

// The standing of module argument, or null.
const ModuleStanding* entryOf(const std::vector<ModuleStanding>& saved, const char* argument) {
  for (const ModuleStanding& entry : saved) {
    if (entry.module == argument) return &entry;
  }
  return nullptr;
}

}  // namespace

ModuleSet::~ModuleSet() {
  for (Module& module : modules) delete module.owned;
}

void ModuleSet::add(MessageSource* source, const char* argument) {
  modules.push_back({source, nullptr, argument, "", FilePosition(), ModuleStanding()});
}

void ModuleSet::open(char* const* arguments, int count, const std::vector<ModuleStanding>& saved) {
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    reporter().line(Reporter::Out, "opening source: ", argument);
    const ModuleStanding* entry = entryOf(saved, argument);
    // Until the sources take a whole standing: the followed file only, as one position.
    const KeptFile* followed =
        entry != nullptr && !entry->files.empty() ? &entry->files.front() : nullptr;
    TeskMessageSource* source =
        new TeskMessageSource(followed == nullptr ? argument : nullptr, nullptr);
    if (followed != nullptr) {
      source->openFromSaved(argument, followed->path.c_str(), followed->position);
    }
    source->setName(modulePath::name(argument));
    reporter().line(Reporter::Out, argument, " valid: ", source->isValid() ? "1" : "0");
    if (argument[0] == '-' && !source->isValid()) {
      // Most likely an option this program does not have, e.g. --help.
      reporter().line(Reporter::Err, "tmsTest: '", argument,
                      "' is taken as a module path; no such module file");
    }

    const Module module = {source,
                           source,
                           argument,
                           canonicalBase(argument),
                           source->readPosition(),
                           followed != nullptr ? *entry : ModuleStanding()};
    if (const Module* earlier = sameFileAs(module)) {
      reporter().line(Reporter::Err, "tmsTest: ", argument, " names the same module file as ",
                      earlier->argument, "; followed once");
      delete source;
      continue;
    }
    modules.push_back(module);
  }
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
    if (module.owned == nullptr) continue;
    const FilePosition at = module.owned->forwardedPosition();
    if (!at.known() && module.loaded.files.empty()) continue;
    if (count == out.size()) out.emplace_back();
    ModuleStanding& standing = out[count++];
    if (!at.known()) {
      standing = module.loaded;
      continue;
    }
    standing.module = module.argument;
    standing.waitingNight = -1;
    standing.files.resize(1);
    KeptFile& file = standing.files.front();
    const QelCString name = module.owned->forwardedFileName();
    file.path.assign(name.data(), name.length());
    file.position = at;
    file.check.headLength = 0;  // no content sample: device, inode and length decide
    file.check.tailLength = 0;
  }
  out.resize(count);
}
