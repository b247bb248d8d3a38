#include "driver/moduleSet.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "qelStd/qelStdLib/QelCString.h"
#include "sources/teskMsgSrc.h"
#include "support/reporter.h"
#include "time/TimeStamp.h"

namespace {

// 'logs/ccd' -> real path of 'logs' + '/ccd'; 'ccd' -> real path of '.' + '/ccd'.  Empty when
// the directory cannot be resolved (then only the file's identity can tell a duplicate).
std::string canonicalBase(const char* argument) {
  const char* slash = strrchr(argument, '/');
  std::string directory = slash == nullptr    ? std::string(".")
                          : slash == argument ? std::string("/")
                                              : std::string(argument, slash - argument);
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) return "";
  std::string base(resolved);
  if (base != "/") base += '/';
  base += slash == nullptr ? argument : slash + 1;
  return base;
}

// The daily file a source opens now: base path, '.', the night's date (UTC, twelve hours ago).
std::string dailyFile(const char* argument) {
  TimeStamp night;
  night.mjd -= 0.5;
  return std::string(argument) + "." + night.asString("%Y-%m-%d").data();
}

long openFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

ModuleSet::~ModuleSet() {
  for (Module& module : modules) delete module.owned;
}

void ModuleSet::add(MessageSource* source, const char* argument) {
  modules.push_back({source, nullptr, argument, "", 0, 0, false, false});
}

void ModuleSet::open(char* const* arguments, int count) {
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    reporter().line(Reporter::Out, "opening source: ", argument);
    errno = 0;
    TeskMessageSource* source = new TeskMessageSource(argument, nullptr);
    const int openErrno = errno;
    // 'logs/ccd' -> 'ccd', 'ccd' -> 'ccd', 'logs/' -> ''
    const unsigned slash = QelCString(argument).last('/');
    source->setName(slash == QEL_NPOS ? argument : argument + slash + 1);
    reporter().line(Reporter::Out, argument, " valid: ", source->isValid() ? "1" : "0");
    if (argument[0] == '-' && !source->isValid()) {
      // Most likely an option this program does not have, e.g. --help.
      reporter().line(Reporter::Err, "tmsTest: '", argument,
                      "' is taken as a module path; no such module file");
    }

    Module module = {source, source, argument, canonicalBase(argument), 0, 0, false, false};
    struct stat file;
    if (source->isValid() && stat(dailyFile(argument).c_str(), &file) == 0) {
      module.device = file.st_dev;
      module.inode = file.st_ino;
      module.fileKnown = true;
    }
    if (const Module* earlier = sameFileAs(module)) {
      reporter().line(Reporter::Err, "tmsTest: ", argument, " names the same module file as ",
                      earlier->argument, "; followed once");
      delete source;
      continue;
    }
    noteOpenResult(module, openErrno);
    modules.push_back(module);
  }
}

const ModuleSet::Module* ModuleSet::sameFileAs(const Module& module) const {
  for (const Module& earlier : modules) {
    if (!module.canonicalBase.empty() && module.canonicalBase == earlier.canonicalBase) {
      return &earlier;
    }
    if (module.fileKnown && earlier.fileKnown && module.device == earlier.device &&
        module.inode == earlier.inode) {
      return &earlier;
    }
  }
  return nullptr;
}

void ModuleSet::retry(int i) {
  Module& module = modules[i];
  errno = 0;
  module.source->retryOpenSource();
  noteOpenResult(module, errno);
}

void ModuleSet::noteOpenResult(Module& module, int openErrno) {
  if (module.source->isValid()) {
    module.shortOfDescriptors = false;
    return;
  }
  if (openErrno != EMFILE && openErrno != ENFILE) return;
  if (module.shortOfDescriptors) return;  // said already
  module.shortOfDescriptors = true;
  char limit[64] = "";
  if (openErrno == EMFILE) snprintf(limit, sizeof limit, " (open-file limit %ld)", openFileLimit());
  reporter().line(Reporter::Err, "tmsTest: cannot open the file of module ", module.argument, ": ",
                  strerror(openErrno), limit, "; tried again every second");
}
