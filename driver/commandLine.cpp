#include "driver/commandLine.h"

#include <string.h>

#include "support/reporter.h"

namespace {

const char* const versionString = "1.1";

}  // namespace

CommandLine readCommandLine(int argc, char* const* argv) {
  CommandLine command;
  if (argc < 2 || strcmp(argv[1], "-v") == 0) return command;
  int firstModule = 1;
  command.mode = CommandLine::Forward;
  if (strcmp(argv[1], "-printOnly") == 0) {
    command.mode = CommandLine::PrintOnly;
    firstModule = 2;
  }
  command.modules = argv + firstModule;
  command.moduleCount = argc - firstModule;
  return command;
}

void printBannerAndUsage() {
  reporter().line(Reporter::Out, "TeskMessageSource Test Program ", versionString);
  reporter().line(Reporter::Out, "Usage: tmsTest [-printOnly] <moduleNames>");
}
