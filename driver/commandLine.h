// The command line, 'tmsTest [-printOnly] <moduleNames>', and the banner and usage texts.
// Options count only in the first place and only spelled exactly; every other argument is a
// module base path.  '--help' (or '-h') and '--version' are options only as the one argument.
// The module texts point into argv and live as long as it does.
#pragma once

struct CommandLine {
  enum Mode { ShowUsage, ShowHelp, ShowVersion, Forward, PrintOnly };

  Mode mode = ShowUsage;           // ShowUsage: no argument, or '-v' first
  char* const* modules = nullptr;  // the module arguments, in order (into argv)
  int moduleCount = 0;
};

CommandLine readCommandLine(int argc, char* const* argv);

// 'TeskMessageSource Test Program 1.1', then the usage line, on standard output.
void printBannerAndUsage();
// The usage line and what the options and settings do, on standard output.
void printHelp();
// 'tmsTest 1.1' on standard output.
void printVersion();
// The project's version, e.g. "1.1".
const char* programVersion();
