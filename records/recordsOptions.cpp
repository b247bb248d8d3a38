/*
 * Reads the command line in two stages. A getopt_long loop checks each option's own value and
 * stores it in a setting, and once the whole line is known, further checks refuse options that do
 * not go together, so their order on the line does not matter. The first problem ends the parse
 * with its text, and an empty text means success, so settings stored before a problem stay as they
 * are. Lists are appended to and flags are set but not cleared, so each parse needs a fresh
 * object.
 */
#include "records/recordsOptions.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "records/defaultInput.h"
#include "records/nightOption.h"
#include "records/utcTime.h"

namespace {

// These codes start at 256, above every character, so they cannot be mistaken for a short option's
// letter in the one switch that handles both. The other enums start at 512, 768 and 800 for the
// same switch, and a new code must not run into the next range.
enum LongOnly {
  JsonOption = 256,
  RawOption,
  WorkstationOption,
  LabelOption,
  ComponentOption,
  GrepOption,
  SinceOption,
  UntilOption,
  CountOption,
  VersionOption
};

// Long options without a letter that say how much is shown and where.
enum ShowingOption { NoPagerOption = 512 };

// Long options that say which part of the history is read.
enum HistoryOption { NightOption = 768, NoRotatedOption };
// The view of who went silent and its settings.
enum SilenceOption {
  // NoRotatedOption is 769, so starting at 800 leaves room for more history options before the two
  // ranges meet.
  SilentOption = 800,
  SilentAfterOption,
  LookBackOption,
  ExpectedOption,
  MetricsOption,
  StateOption
};

// With a null third field, getopt_long returns the fourth, so --follow and -f reach the same case.
// The all-zero entry ends the table and must stay last. getopt_long also accepts unambiguous
// abbreviations such as --work, so a new name that shares a beginning with an old one can make a
// shortened form ambiguous.
const option Options[] = {
    {"follow", no_argument, nullptr, 'f'},
    {"lines", required_argument, nullptr, 'n'},
    {"no-pager", no_argument, nullptr, NoPagerOption},
    {"json", no_argument, nullptr, JsonOption},
    {"raw", no_argument, nullptr, RawOption},
    {"priority", required_argument, nullptr, 'p'},
    {"workstation", required_argument, nullptr, WorkstationOption},
    {"label", required_argument, nullptr, LabelOption},
    {"component", required_argument, nullptr, ComponentOption},
    {"grep", required_argument, nullptr, GrepOption},
    {"ignore-case", no_argument, nullptr, 'i'},
    {"since", required_argument, nullptr, SinceOption},
    {"until", required_argument, nullptr, UntilOption},
    {"night", required_argument, nullptr, NightOption},
    {"no-rotated", no_argument, nullptr, NoRotatedOption},
    {"count", no_argument, nullptr, CountOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionOption},
    {"silent", no_argument, nullptr, SilentOption},
    {"silent-after", required_argument, nullptr, SilentAfterOption},
    {"look-back", required_argument, nullptr, LookBackOption},
    {"expected", required_argument, nullptr, ExpectedOption},
    {"metrics", required_argument, nullptr, MetricsOption},
    {"state", required_argument, nullptr, StateOption},
    {nullptr, 0, nullptr, 0},
};

// A count of records: decimal digits only.
bool parseCount(const char* text, unsigned long long& count) {
  // strtoull would skip leading blanks and take a sign, turning '-1' into the largest number there
  // is. Asking for a digit first refuses both, and the empty text too.
  if (text[0] < '0' || text[0] > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  char* end;
  count = strtoull(text, &end, 10);
  // '10x' stops at the x and fails here, as does a number too large for the type. '0' passes, so a
  // caller that cannot use zero must refuse it itself.
  return *end == '\0' && errno == 0;
}

// A span of time for --silent-after, as --since reads one before now ('10m', '90s', '1h30m'):
// its seconds, or 0 when it is none.
int64_t parseSpan(const char* text) {
  // Keeps out words and signed offsets that parseArgument would read as times.
  if (text[0] < '0' || text[0] > '9') return 0;
  int64_t seconds = 0;
  // With 0 as the present, a span back from now is a negative time: '1h30m' reads as -5400 and is
  // returned as 5400. A date such as 2005-07-22 comes out positive and is refused.
  if (utcTime::parseArgument(text, 0, seconds) != utcTime::Read || seconds >= 0) return 0;
  return -seconds;
}

}  // namespace

// One literal joined at compile time, so both file macros must be string literals. The defaults it
// quotes are set elsewhere and must be changed together with it: 10m is silentAfter's 600 seconds,
// 3 nights is lookBack, and 10 records is FollowLines in tmsRecords.cpp.
const char* RecordsOptions::usage() {
  return "Usage: tmsRecords [OPTION]... [FILE]...\n"
         "Shows the QELLog records of tmsTest from system log files, named pipes or standard\n"
         "input (-), several inputs merged by time.  Without FILE, reads\n"
         "  " TMS_RECORDS_CENTRAL_FILE
         " where it exists, else\n"
         "  " TMS_RECORDS_LOCAL_FILE
         ".\n"
         "\n"
         "  -f, --follow           go on reading as the files grow, across rotation\n"
         "  -n, --lines N          only the last N records (with -f: 10 unless given)\n"
         "      --no-pager         on a terminal, not through $TMSRECORDS_PAGER, $PAGER or\n"
         "                         less\n"
         "      --json             one JSON object a line\n"
         "      --raw              the records as received\n"
         "      --count            how many records of each priority, by workstation and label\n"
         "  -p, --priority LEVEL   only LEVEL and the more severe ones; FROM..TO: only those,\n"
         "                         both included.  A level is syslog's name or number, 0 emerg,\n"
         "                         1 alert, 2 crit, 3 err, 4 warning, 5 notice, 6 info, 7 debug,\n"
         "                         then 8 heartbeat and 9 unknown (sent to syslog as debug),\n"
         "                         or a record's own word in any case (Error, Critical...);\n"
         "                         also panic, error, warn\n"
         "      --workstation GLOB, --label GLOB, --component GLOB\n"
         "                         only the records whose field matches the pattern\n"
         "      --grep REGEX       only the records whose text matches (extended)\n"
         "  -i, --ignore-case      --grep matches A-Z and a-z alike\n"
         "      --since TIME, --until TIME\n"
         "                         only the records from/up to TIME, both included; in UTC,\n"
         "                         as the table shows the records' times: 2005-07-22,\n"
         "                         '2005-07-22 12:34:56', 12:34 (today), today, yesterday,\n"
         "                         'yesterday 12:00', tomorrow, now, '2 hours ago', 1h30m (ago),\n"
         "                         -15min, +1h\n"
         "      --night NIGHT      only the records of the night NIGHT, from its 12:00 UTC to\n"
         "                         the next day's: a date (2005-07-22), yesterday, today, or\n"
         "                         last (the night under way)\n"
         "      --no-rotated       read each FILE alone; without it, a file is read with the\n"
         "                         files its rotation made (FILE.1, FILE.2.gz..., FILE-YYYYMMDD\n"
         "                         [.gz]), oldest first, those outside --since/--until/--night\n"
         "                         passed over; gzip, zstd and xz files are read decompressed\n"
         "      --silent           who went silent instead of the records: per workstation and\n"
         "                         label its last record and last Heartbeat, its records and\n"
         "                         its Error-or-worse records in the look-back, and whether it\n"
         "                         is silent; those heard in the look-back and those --expected\n"
         "      --silent-after SPAN\n"
         "                         silent after SPAN without a record (default 10m; 90s, 1h30m)\n"
         "      --look-back NIGHTS who was heard in the last NIGHTS nights (noon to noon UTC,\n"
         "                         the one under way included) is expected (default 3)\n"
         "      --expected FILE    also expected: the lines 'WORKSTATION LABEL' of FILE\n"
         "                         (patterns allowed; # comments), heard or never\n"
         "      --metrics FILE     also write the view as a Prometheus text file\n"
         "      --state FILE       keep what was read in FILE: the next run reads only what came\n"
         "                         since\n"
         "  -v, --verbose          say at the end how many lines were skipped\n"
         "  -h, --help             this text\n"
         "      --version          the version\n"
         "\n"
         "The table has a header; each column keeps the width of its values in the first\n"
         "records (in terminal cells, at most 20), and a wider value is cut with '\xE2\x80\xA6'.\n"
         "\n"
         "Exit status: 0 done, 1 usage error, 2 an input could not be opened or read (the\n"
         "others are read all the same) or the output could not be written; with --silent,\n"
         "3 when all was read and someone is silent.\n";
}

std::string RecordsOptions::parse(int argc, char* const argv[], int64_t now) {
  bool json = false, raw = false, priorityGiven = false, nightGiven = false;
  int64_t nightSince = 0, nightUntil = 0;
  const char* silenceSetting = nullptr;  // the first setting of --silent given
  optind = 0;  // also resets getopt's state, for a second parse in the same process
  // Stops getopt_long from printing its own message, since the text is returned to the caller
  // instead.
  opterr = 0;
  for (;;) {
    // The leading colon makes a missing value come back as ':' instead of '?', which lets it have
    // its own message.
    const int c = getopt_long(argc, argv, ":fvhn:p:i", Options, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'f': follow = true; break;
      case 'n':
        if (!parseCount(optarg, lines)) {
          return std::string("-n/--lines needs a number of records, not '") + optarg + "'";
        }
        // Kept apart from the number because -n 0 is a valid request and lines is 0 by default.
        hasLines = true;
        break;
      case NoPagerOption: noPager = true; break;
      case 'v': verbose = true; break;
      case 'h': help = true; break;
      case VersionOption: version = true; break;
      case JsonOption: json = true; break;
      case RawOption: raw = true; break;
      case CountOption: count = true; break;
      // Repeating the option adds a pattern, unlike --grep, where the last one given replaces the
      // earlier.
      case WorkstationOption: workstations.push_back(optarg); break;
      case LabelOption: labels.push_back(optarg); break;
      case ComponentOption: components.push_back(optarg); break;
      case GrepOption:
        // The expression is only stored here. RecordsRun::setUp hands it to the filter, and a bad
        // one is reported there.
        grep = optarg;
        hasGrep = true;
        break;
      case 'i':
        ignoreCase = true;
        break;
      case 'p':
        if (!parsePriorityRange(optarg, priorities)) {
          return std::string("unknown priority '") + optarg + "'";
        }
        priorityGiven = true;
        break;
      case SinceOption:
      case UntilOption: {
        // Both options share this case, and the reference decides which bound is written.
        int64_t& seconds = c == SinceOption ? since : until;
        const utcTime::Reading reading = utcTime::parseArgument(optarg, now, seconds);
        if (reading == utcTime::NoSuchTime) {
          return std::string("no such date or time of day '") + optarg + "'";
        }
        if (reading != utcTime::Read) return std::string("cannot read the time '") + optarg + "'";
        (c == SinceOption ? hasSince : hasUntil) = true;
        break;
      }
      case NightOption:
        // The bounds wait in locals until the loop is over, so that a --since or --until anywhere
        // on the line is still seen as a clash and not overwritten.
        if (!parseNight(optarg, now, nightSince, nightUntil)) {
          return std::string("--night needs a date (2005-07-22), yesterday, today or last, ") +
                 "not '" + optarg + "'";
        }
        nightGiven = true;
        break;
      case NoRotatedOption: noRotated = true; break;
      case SilentOption:
        silent = true;
        break;
      case SilentAfterOption:
        silenceSetting = "--silent-after";
        silentAfter = parseSpan(optarg);
        if (silentAfter <= 0) {
          return std::string("--silent-after needs a span of time such as 10m, not '") + optarg +
                 "'";
        }
        break;
      case LookBackOption:
        silenceSetting = "--look-back";
        // The range is tested only after parseCount has succeeded, so 1 to 10000 nights pass.
        if (!parseCount(optarg, lookBack) || lookBack == 0 || lookBack > 10000) {
          return std::string("--look-back needs a number of nights, not '") + optarg + "'";
        }
        break;
      case ExpectedOption:
        silenceSetting = "--expected";
        expectedFile = optarg;
        break;
      case MetricsOption:
        silenceSetting = "--metrics";
        metricsFile = optarg;
        break;
      case StateOption:
        silenceSetting = "--state";
        stateFile = optarg;
        break;
      case ':':
        // getopt_long has already stepped past the option, so the argument before optind is the
        // one lacking its value: for a final '-n' that is '-n' itself.
        return std::string("option ") + argv[optind - 1] + " needs a value";
      default:
        // An unknown letter is named from optopt, because in a cluster such as -xf optind has not
        // moved past the argument yet. For an unknown long name optopt is 0, and for --json=1 it
        // is 256, so both are quoted from argv.
        if (optopt != 0 && optopt < 256) return std::string("unknown option -") + char(optopt);
        return std::string("unknown option ") + argv[optind - 1];
    }
  }
  // The checks of combinations are skipped, as nothing will be read. main looks at these two flags
  // before the problem text, so '--help --bogus' still shows the help, while '--bogus --help'
  // stops at the first word.
  if (help || version) return "";
  if (json && raw) return "--json and --raw exclude each other";
  if (raw && count) return "--count cannot be --raw";
  if (nightGiven && (hasSince || hasUntil)) return "--night cannot be --since or --until";
  if (nightGiven) {
    // From here on a night is an ordinary pair of bounds, so the filter and the search through
    // rotated files need no case of their own for it.
    since = nightSince;
    until = nightUntil;
    hasSince = hasUntil = true;
  }
  format = json ? RecordPrinter::Json : raw ? RecordPrinter::Raw : RecordPrinter::Table;
  // GNU getopt_long moves the other arguments behind the options, so files may stand before or
  // between them. A lone '-' counts as a file here. With none named the list stays empty, and main
  // adds the default file.
  for (int i = optind; i < argc; ++i) inputs.push_back(argv[i]);
  if (!silent) {
    // A setting without its view is refused instead of being ignored: '--state FILE' alone gives
    // '--state goes with --silent'.
    if (silenceSetting != nullptr) return std::string(silenceSetting) + " goes with --silent";
    return "";
  }
  // The view is of every record read: the options that choose records or their form do not
  // apply; --workstation and --label choose the rows shown.
  const char* clash = follow                ? "-f/--follow"
                      : hasLines            ? "-n/--lines"
                      : raw                 ? "--raw"
                      : count               ? "--count"
                      : hasGrep             ? "--grep"
                      : nightGiven          ? "--night"
                      : priorityGiven       ? "-p/--priority"
                      : hasSince            ? "--since"
                      : hasUntil            ? "--until"
                      : !components.empty() ? "--component"
                                            : nullptr;
  // The chain names one clash, the first that holds. --night has to be tested before --since and
  // --until because it has set hasSince and hasUntil itself, and the message would otherwise name
  // an option that was not typed.
  if (clash != nullptr) return std::string("--silent cannot go with ") + clash;
  for (const std::string& input : inputs) {
    // Only the name can be checked, as parsing opens nothing. With no file named the loop has
    // nothing to refuse.
    if (input == "-") return "--silent reads files, not standard input";
  }
  return "";
}
