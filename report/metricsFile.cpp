/*
 * Renders module snapshots as Prometheus text and puts it in place of the file at a configured
 * path. The caller asks due() and then calls write(), which takes the gate, checks that the
 * existing file may be replaced, builds the text and has replaceFile() swap it in. The table of
 * metrics drives the per-module part; uptime, build and start time follow it. The first bytes of
 * the output matter, as mayReplace() knows an earlier file of this program by them.
 */
#include "report/metricsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "report/statusLine.h"
#include "support/error.h"
#include "support/utf8.h"

namespace {

enum class Kind { Counter, Gauge };

// One metric: its name after the prefix, its kind, its help text and how to read its value
// from a module.
struct Metric {
  const char* name;
  Kind kind;
  const char* help;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  int64_t (*value)(const ModuleSnapshot&);
};

int64_t count(uint64_t value) { return int64_t(value); }

// The output follows the order of this table. A name is given without its prefix, and help text is
// written out as it stands, so it must hold no line break or backslash.
const Metric Metrics[] = {
    {"lines_read_total", Kind::Counter, "Lines read from the module's log files.",
     [](const ModuleSnapshot& m) { return count(m.counters.linesRead); }},
    {"records_sent_total", Kind::Counter, "Records handed to syslog.",
     [](const ModuleSnapshot& m) { return count(m.counters.recordsSent); }},
    {"records_unconfirmed_total", Kind::Counter,
     "Records handed to syslog as the syslog daemon went away; they may be lost.",
     [](const ModuleSnapshot& m) { return count(m.counters.recordsUnconfirmed); }},
    {"lines_dropped_total", Kind::Counter, "Lines dropped as not log lines.",
     [](const ModuleSnapshot& m) { return count(m.counters.linesDropped); }},
    {"lines_cut_total", Kind::Counter, "Lines cut at the line limit.",
     [](const ModuleSnapshot& m) { return count(m.counters.linesCut); }},
    {"read_bytes_total", Kind::Counter, "Bytes read from the module's log files.",
     [](const ModuleSnapshot& m) { return count(m.counters.bytesRead); }},
    {"files_opened_total", Kind::Counter, "Log files opened.",
     [](const ModuleSnapshot& m) { return count(m.counters.filesOpened); }},
    {"truncations_total", Kind::Counter, "Truncated log files followed.",
     [](const ModuleSnapshot& m) { return count(m.counters.truncations); }},
    {"replacements_total", Kind::Counter, "Replaced log files followed.",
     [](const ModuleSnapshot& m) { return count(m.counters.replacements); }},
    {"module_following", Kind::Gauge, "1 while a log file of the module is open, else 0.",
     [](const ModuleSnapshot& m) -> int64_t { return m.file != nullptr ? 1 : 0; }},
    {"module_unreadable", Kind::Gauge,
     "1 while the module's log file is there but cannot be opened (why is said on standard "
     "error), else 0; a module neither following nor unreadable waits for a missing file.",
     [](const ModuleSnapshot& m) -> int64_t { return m.file == nullptr && m.unreadable ? 1 : 0; }},
    {"file_position_bytes", Kind::Gauge, "Bytes of the current log file read so far.",
     [](const ModuleSnapshot& m) { return m.position; }},
    {"file_size_bytes", Kind::Gauge, "Size of the current log file.",
     [](const ModuleSnapshot& m) { return m.size; }},
    {"backlog_bytes", Kind::Gauge, "Bytes of the current log file not read yet.",
     [](const ModuleSnapshot& m) { return m.backlog(); }},
    {"last_record_timestamp_seconds", Kind::Gauge,
     "Time of the last record handed to syslog, in seconds since the epoch; 0 before the first.",
     [](const ModuleSnapshot& m) { return m.counters.lastRecordTime; }},
};

void appendValue(std::string& text, int64_t value) {
  // Enough for the longest value: a space, 20 characters for the lowest int64_t, the line break
  // and the NUL make 23.
  char number[24];
  int n = snprintf(number, sizeof number, " %" PRId64 "\n", value);
  text.append(number, size_t(n));
}

}  // namespace

void appendMetricsHeader(std::string& text, const char* name, const char* kind, const char* help) {
  text += "# HELP tmstest_";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE tmstest_";
  text += name;
  text += ' ';
  text += kind;
  text += '\n';
}

// Works through the value one UTF-8 sequence at a time, so that whatever bytes a name holds, the
// result is valid UTF-8 and cannot end the quoted label early.
void appendMetricsLabelValue(std::string& text, const char* value) {
  size_t length = strlen(value);
  for (size_t at = 0; at < length;) {
    uint32_t codePoint;
    size_t step = utf8SequenceLength(value + at, length - at, &codePoint);
    if (step == 0) {
      char escape[8];
      // A byte that starts no valid sequence is shown in hex. The backslash is itself escaped,
      // because the format knows no \x: byte 0xff is written as \\xff, which a collector reads
      // back as \xff.
      snprintf(escape, sizeof escape, "\\\\x%02x", static_cast<unsigned char>(value[at]));
      text += escape;
      at++;
      continue;
    }
    if (codePoint == '\\')
      text += "\\\\";
    else if (codePoint == '"')
      text += "\\\"";
    else if (codePoint == '\n')
      text += "\\n";
    else
      text.append(value + at, step);
    at += step;
  }
}

void appendMetricsText(std::string& text, const std::vector<ModuleSnapshot>& modules,
                       int64_t uptimeSeconds) {
  // Metrics outside, modules inside: the text format wants all samples of a metric together under
  // a single HELP and TYPE. With no modules, the headers are still written.
  for (const Metric& metric : Metrics) {
    appendMetricsHeader(text, metric.name, metric.kind == Kind::Counter ? "counter" : "gauge",
                        metric.help);
    for (size_t i = 0; i < modules.size(); i++) {
      text += "tmstest_";
      text += metric.name;
      text += "{module=\"";
      appendMetricsLabelValue(text, modules[i].module);
      text += '"';
      // Two modules of one name (same last path component): a collector rejects the whole
      // file when two samples share their labels, so the later ones say which of the name
      // they are.
      int repeat = 1;
      // Counts the earlier modules of the same name. Three called motor get no repeat label,
      // repeat="2" and repeat="3", so the labels hold steady only while the modules keep their
      // order.
      for (size_t j = 0; j < i; j++)
        if (strcmp(modules[j].module, modules[i].module) == 0) repeat++;
      if (repeat > 1) {
        char number[32];
        snprintf(number, sizeof number, ",repeat=\"%d\"", repeat);
        text += number;
      }
      text += '}';
      appendValue(text, metric.value(modules[i]));
    }
  }
  appendMetricsHeader(text, "uptime_seconds", "gauge", "Seconds since the program started.");
  text += "tmstest_uptime_seconds";
  appendValue(text, uptimeSeconds);
}

void appendProcessMetrics(std::string& text, const char* version, int64_t startTimeSeconds) {
  appendMetricsHeader(text, "build_info", "gauge", "The version of the program running; always 1.");
  text += "tmstest_build_info{version=\"";
  appendMetricsLabelValue(text, version);
  text += "\"} 1\n";
  // The name every Prometheus client gives it, without the program's prefix.
  text +=
      "# HELP process_start_time_seconds Start time of the process since the epoch in seconds.\n"
      "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds";
  appendValue(text, startTimeSeconds);
}

// A null path, as getenv gives for an unset variable, becomes an empty string. The start time is
// the moment of construction, so the object should be made early in the program's run.
MetricsFile::MetricsFile(const char* path)
    : path(path != nullptr ? path : ""), startTimeSeconds(int64_t(time(nullptr))) {}

MetricsFile MetricsFile::fromEnvironment() { return MetricsFile(getenv("TMS_METRICS_FILE")); }

// Only asks; the interval is taken in write().
bool MetricsFile::due(int64_t nowMs) const { return enabled() && gate.due(nowMs); }

// Returns 0 when the file was replaced or metrics are off, -1 otherwise. A run of failures is
// reported once: failing is set by the first, whichever of the two kinds it is, and cleared by the
// next success.
int MetricsFile::write(const std::vector<ModuleSnapshot>& modules, int64_t uptimeSeconds,
                       int64_t nowMs) {
  if (!enabled()) return 0;
  // Taken before anything can fail, so a failed attempt also waits out the interval instead of
  // being repeated at every call.
  gate.take(nowMs);
  if (!mayReplace()) {
    if (!failing) {
      failing = true;
      fmt_error(
          "metrics file %s: not a metrics file of this program; left as it is, no metrics "
          "written there",
          path.c_str());
    }
    return -1;
  }
  // The functions below only append, so the previous text has to go first. The module metrics must
  // lead, since the file has to begin with the prefix mayReplace() looks for.
  text.clear();
  appendMetricsText(text, modules, uptimeSeconds);
  appendProcessMetrics(text, TMS_VERSION, startTimeSeconds);
  int result = replaceFile();
  if (result == 0) {
    failing = false;
  } else if (!failing) {
    failing = true;
    fmt_sys_error("metrics file %s: cannot write", path.c_str());
  }
  return result;
}

// Guards against a mistyped path: a file with other content is not overwritten.
bool MetricsFile::mayReplace() const {
  struct stat status;
  // Anything else that keeps the file from being looked at keeps the write from working too,
  // and the write says why.
  if (lstat(path.c_str(), &status) != 0) return true;
  // lstat looks at a link itself and not its target, so a link is refused here too.
  if (!S_ISREG(status.st_mode)) return false;  // a link, a directory, a pipe...
  // An empty file has nothing to lose, and would fail the comparison below.
  if (status.st_size == 0) return true;
  // The path may have changed since lstat: O_NONBLOCK keeps a pipe from stalling the open, and
  // O_NOFOLLOW refuses a link.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  static const char OwnStart[] = "# HELP tmstest_";
  // Without the terminating NUL, 15 bytes. A shorter file or a failed read gives another n and
  // counts as foreign.
  char start[sizeof OwnStart - 1];
  ssize_t n = pread(fd, start, sizeof start, 0);
  close(fd);
  return n == ssize_t(sizeof start) && memcmp(start, OwnStart, sizeof start) == 0;
}

// Writes a temporary file beside the target and renames it over the path. Both are in one
// directory, so the rename is atomic and a collector sees either the old text or the whole new
// one.
int MetricsFile::replaceFile() {
  // mkstemp's six random characters end the name: never ".prom", never an existing file.
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return -1;
  // mkstemp makes the file private; the collector runs as another user and must read it.
  bool ok = fchmod(fd, 0644) == 0;
  // write may accept only part of the text, so the loop goes on from done; an interrupted call is
  // simply repeated.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // Kept before close and unlink can overwrite it; a later failure replaces it only if all went
  // well until then.
  int savedErrno = errno;
  // Some file systems report a failed write only at close, so its result counts before the rename.
  if (close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    // The old metrics file stays as it was, and no temporary file is left to pile up with each
    // attempt.
    unlink(temporary.c_str());
    errno = savedErrno;  // for the report
    return -1;
  }
  return 0;
}
