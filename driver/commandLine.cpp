/*
 * Turns argv into a CommandLine and prints the banner, help and version texts through the
 * reporter. Parsing prints nothing itself: the mode it returns tells the caller what was asked
 * for.
 */
#include "driver/commandLine.h"

#include <string.h>

#include "support/reporter.h"

namespace {

const char* const versionString = TMS_VERSION;
const char* const usageLine = "Usage: tmsTest [-printOnly] <moduleNames>";

}  // namespace

const char* programVersion() { return versionString; }

CommandLine readCommandLine(int argc, char* const* argv) {
  CommandLine command;
  // Tested before the rest, so "-v" wins whatever follows it, and argv[1] is not touched when
  // there is no argument.
  if (argc < 2 || strcmp(argv[1], "-v") == 0) return command;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    command.mode = CommandLine::ShowHelp;
    return command;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    command.mode = CommandLine::ShowVersion;
    return command;
  }
  // Anything not matched above is a module, even an option out of place: "--help motor" gives
  // Forward with two modules. With "-printOnly motor ccd", argc is 4, so modules starts at argv[2]
  // and moduleCount is 2. "-printOnly" alone leaves a count of 0, which is not rejected here.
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
  reporter().line(Reporter::Out, usageLine);
}

void printHelp() {
  const char* const lines[] = {
      usageLine,
      "Follows the daily log files <moduleName>.<YYYY-MM-DD> of each module and sends every new",
      "line to the system log (facility local3), until SIGTERM or SIGINT.",
      "  -printOnly   print the new lines on standard output instead of sending them",
      "  -v           print the banner and the usage line (exit status 1)",
      "  -h, --help   print this help;  --version  print the version (as the only argument)",
      "Environment: HOST (the workstation of every record), TMS_STATE_FILE (where the read",
      "positions are kept across restarts), TMS_METRICS_FILE (a file of counters for a node",
      "exporter's textfile collector).  SIGUSR1 prints a status line per module.",
      "See tmsTest(8).",
  };
  for (const char* text : lines) reporter().line(Reporter::Out, text);
}

void printVersion() { reporter().line(Reporter::Out, "tmsTest ", versionString); }
