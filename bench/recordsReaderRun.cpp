// tmsRecords over a large central log, side by side with the cheapest way to find the same
// lines: `grep QELLog: FILE | wc -l`, the floor.  Writes a file of N records laid out as the
// packaged rsyslog template writes them (with a line of the daemon's own now and then), then,
// round after round, runs
//   floor    sh -c 'grep QELLog: FILE | wc -l'
//   json     sh -c 'tmsRecords --json FILE | wc -l'     (the same pipe as the floor)
//   null     tmsRecords --json FILE > /dev/null          (its own peak RSS)
//   small    tmsRecords --json SMALL > /dev/null         (a tenth of the records: RSS flat?)
// and prints the median wall time, records per second and CPU time (user and system, of the
// whole pipeline) of each, their ratios to the floor (above 1: faster than the floor), and the
// peak RSS of tmsRecords on both files.  The outputs are checked: both pipelines must count
// every record.
//
//   tms_bench_records [--records N] [--rounds R] [--program build/tmsRecords]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"
#include "tests/support/waiting.h"

namespace {

using testSupport::ChildProcess;

// Central log lines: receive time, host, facility.level, tag, then the record.  Texts vary in
// length and carry blanks, '%', quotes and UTF-8, as real ones do.
void writeCentralLog(const std::string& path, long records) {
  static const char* const levels[][2] = {{"err", "Error"},     {"warning", "Warning"},
                                          {"info", "Info"},     {"notice", "Notice"},
                                          {"debug", "Debug"},   {"crit", "Critical"}};
  static const char* const texts[] = {
      "cleaning up tmp",
      "motor stalled at position 12.5 mm, retrying",
      "100% of the frames written, %s kept",
      "temp\xC3\xA9rature 25 \xC2\xB0" "C on the \"cold\" plate",
      "exposure 300 s finished; readout 2.1 s; shutter closed; dome at azimuth 231.4 degrees",
  };
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  for (long i = 0; i < records; ++i) {
    const int hour = static_cast<int>(i / 3600 % 24), minute = static_cast<int>(i / 60 % 60),
              second = static_cast<int>(i % 60);
    const auto& level = levels[i % 6];
    if (i % 1000 == 0) {
      fprintf(out, "2026-12-15T%02d:%02d:%02d.000001+00:00 central rsyslogd: -- MARK --\n", hour,
              minute, second);
    }
    fprintf(out,
            "2026-12-15T%02d:%02d:%02d.%06ld+00:00 wt%ld local3.%s tmsTest: "
            "QELLog:15/12/2026 %02d:%02d:%02d %s wt%ld ccd%ld ccd%ld %s #%ld\n",
            hour, minute, second, i % 1000000, i % 12, level[0], hour, minute, second, level[1],
            i % 12, i % 5, i % 5, texts[i % 5], i);
  }
  fclose(out);
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Measure {
  std::vector<double> seconds;
  std::vector<double> cpu;  // user + system of the whole pipeline (its shell waits for it all)
  long peakRssKib = 0;
  double median() const { return medianOf(seconds); }
  double medianCpu() const { return medianOf(cpu); }
};

// Runs argv to its end, its output into outFile or outFd; notes wall time, CPU and peak RSS.
void timed(const std::vector<std::string>& argv, const std::string& outFile, Measure* measure,
           int outFd = -1) {
  ChildProcess::Setup setup;
  setup.outFile = outFile;
  setup.out = outFd;
  const double start = testSupport::nowSeconds();
  ChildProcess child(argv, setup);
  const ChildProcess::Usage& usage = child.wait();
  const double elapsed = testSupport::nowSeconds() - start;
  if (child.exitStatus() != 0) {
    fprintf(stderr, "%s exited with %d\n", argv.back().c_str(), child.exitStatus());
    exit(1);
  }
  if (measure == nullptr) return;
  measure->seconds.push_back(elapsed);
  measure->cpu.push_back(usage.cpuSeconds);
  measure->peakRssKib = std::max(measure->peakRssKib, usage.peakRssKib);
}

long countIn(const std::string& path) { return atol(testSupport::readFile(path).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000;
  int rounds = 5;
  std::string program = "build/tmsRecords";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--records") == 0) records = atol(argv[i + 1]);
    if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--program") == 0) program = argv[i + 1];
  }
  if (access(program.c_str(), X_OK) != 0) {
    fprintf(stderr, "no program at %s (--program PATH)\n", program.c_str());
    return 1;
  }
  TempDir dir("tms-bench-records");
  const std::string big = dir / "central.log", small = dir / "small.log";
  writeCentralLog(big, records);
  writeCentralLog(small, records / 10);
  const std::string count = dir / "count";
  const int devNull = open("/dev/null", O_WRONLY);

  Measure floor, json, null, smallNull;
  // One pass of each first, so that every round finds the files in the page cache.
  timed({"sh", "-c", "grep QELLog: \"$0\" | wc -l", big}, count, nullptr);
  for (int round = 0; round < rounds; ++round) {
    timed({"sh", "-c", "grep QELLog: \"$0\" | wc -l", big}, count, &floor);
    if (countIn(count) != records) {
      fprintf(stderr, "grep counted %ld records\n", countIn(count));
      return 1;
    }
    timed({"sh", "-c", "\"$0\" --json \"$1\" | wc -l", program, big}, count, &json);
    if (countIn(count) != records) {
      fprintf(stderr, "tmsRecords --json gave %ld lines\n", countIn(count));
      return 1;
    }
    timed({program, "--json", big}, "", &null, devNull);
    timed({program, "--json", small}, "", &smallNull, devNull);
  }
  close(devNull);

  printf("tmsRecords --json over %ld records (%zu bytes), median of %d rounds\n", records,
         testSupport::fileSize(big), rounds);
  printf("  %-38s %8s %13s %9s %9s %9s\n", "", "wall s", "records/s", "x floor", "CPU s",
         "x floor");
  const struct {
    const char* name;
    const Measure& measure;
  } rows[] = {{"grep QELLog: FILE | wc -l (floor)", floor},
              {"tmsRecords --json FILE | wc -l", json},
              {"tmsRecords --json FILE > /dev/null", null}};
  for (const auto& row : rows) {
    printf("  %-38s %8.3f %13.0f %9.2f %9.3f %9.2f\n", row.name, row.measure.median(),
           records / row.measure.median(), floor.median() / row.measure.median(),
           row.measure.medianCpu(), floor.medianCpu() / row.measure.medianCpu());
  }
  printf("  peak RSS of tmsRecords: %ld KiB over %ld records, %ld KiB over %ld\n",
         null.peakRssKib, records, smallNull.peakRssKib, records / 10);
  return 0;
}
